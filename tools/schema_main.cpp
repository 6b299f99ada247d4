// Writes the JSON Schema of every setting to the file named by its argument;
// the build runs it, so the schema always follows the catalogue.
#include <fstream>
#include <iostream>

#include "schema.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tolvar-settings-schema OUTPUT\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << TsSettingsSchema().dump(2) << "\n";
    out.close();
    if (!out) {
        std::cerr << "tolvar-settings-schema: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
