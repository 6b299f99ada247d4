/*
 * Does nothing on Windows: Start reports success without starting any bus.
 */
#include "support/session_bus.h"

void SessionBus::Remember() {}
bool SessionBus::Start(const std::string&) { return true; }
void SessionBus::PointNowhere(const std::string&) {}
void SessionBus::Kill() {}
SessionBus::~SessionBus() {}
