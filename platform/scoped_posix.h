// Scoped holders for the POSIX layer: a descriptor that closes itself and a
// pthread mutex held for a scope, so that no early return can leak either.
// Neither may be copied; a descriptor moves.
#pragma once

#include <errno.h>
#include <pthread.h>
#include <unistd.h>

// Owns one file descriptor (or none, -1). Closing keeps errno, so a path that
// returns early with a reason set keeps the reason; a caller that needs to
// hear what close(2) says takes the descriptor with release() and closes it.
class TsUniqueFd {
public:
    TsUniqueFd() = default;
    explicit TsUniqueFd(int fd) : m_hDescriptor(fd) {}
    TsUniqueFd(TsUniqueFd&& other) noexcept : m_hDescriptor(other.release()) {}
    TsUniqueFd& operator=(TsUniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    TsUniqueFd(const TsUniqueFd&) = delete;
    TsUniqueFd& operator=(const TsUniqueFd&) = delete;
    ~TsUniqueFd() { reset(); }

    int get() const { return m_hDescriptor; }
    bool valid() const { return m_hDescriptor >= 0; }
    // Hands the descriptor on; this holder closes nothing afterwards.
    int release() {
        const int fd = m_hDescriptor;
        m_hDescriptor = -1;
        return fd;
    }
    // Closes the descriptor held, if any, and holds fd instead.
    void reset(int fd = -1) {
        if (m_hDescriptor >= 0 && m_hDescriptor != fd) {
            const int error = errno;
            close(m_hDescriptor);
            errno = error;
        }
        m_hDescriptor = fd;
    }

private:
    int m_hDescriptor = -1;
};

// Holds a pthread mutex from construction to the end of the scope. unlock()
// and lock() let a function give the mutex up in the middle and take it back;
// native() is the raw mutex for pthread_cond_wait, which must be called with
// the mutex held and leaves it held on return.
class TsMutexHold {
public:
    explicit TsMutexHold(pthread_mutex_t* mutex) : m_pMutex(mutex) { lock(); }
    TsMutexHold(const TsMutexHold&) = delete;
    TsMutexHold& operator=(const TsMutexHold&) = delete;
    ~TsMutexHold() {
        if (m_bHeld) pthread_mutex_unlock(m_pMutex);
    }

    void lock() {
        pthread_mutex_lock(m_pMutex);
        m_bHeld = true;
    }
    void unlock() {
        m_bHeld = false;
        pthread_mutex_unlock(m_pMutex);
    }
    pthread_mutex_t* native() const { return m_pMutex; }

private:
    pthread_mutex_t* m_pMutex;
    bool m_bHeld = false;
};
