// Working texts a hot function keeps per thread from one call to the next,
// so each call does not allocate them anew.
#pragma once
#include <cstddef>
#include <string>

// Past this size a text is let go when the call ends: a rare huge input does
// not pin its storage to the thread.
inline constexpr size_t CVSCRATCH_KEPT = 16 * 1024;

// Trims the texts it names when it goes out of scope.
class CVScratchTrim {
public:
    CVScratchTrim(std::string& a, std::string& b) : a_(a), b_(b) {}
    ~CVScratchTrim() {
        trim(a_);
        trim(b_);
    }
    CVScratchTrim(const CVScratchTrim&) = delete;
    CVScratchTrim& operator=(const CVScratchTrim&) = delete;

private:
    static void trim(std::string& s) {
        if (s.capacity() > CVSCRATCH_KEPT) std::string().swap(s);
    }
    std::string& a_;
    std::string& b_;
};
