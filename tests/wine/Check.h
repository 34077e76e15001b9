// A few checks for the Windows test programs that run under Wine, where Qt Test is not at hand.
// Each test is a function; the run prints every failed check and "N passed, N failed".
#pragma once

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>

namespace check {

inline int& Failures() {
    static int failures = 0;
    return failures;
}

inline void Report(bool ok, const char* file, int line, const std::string& what) {
    if (ok)
        return;
    ++Failures();
    std::printf("  FAIL %s:%d: %s\n", file, line, what.c_str());
}

template <typename A, typename B>
void ReportEqual(const A& a, const B& b, const char* file, int line) {
    if (a == b)
        return;
    std::ostringstream out;
    out << a << " != " << b;
    Report(false, file, line, out.str());
}

// Runs each named test; returns the exit status for main.
inline int Run(std::initializer_list<std::pair<const char*, std::function<void()>>> tests) {
    int passed = 0, failed = 0;
    for (const auto& [name, test] : tests) {
        const int before = Failures();
        test();
        const bool ok = Failures() == before;
        std::printf("%s %s\n", ok ? "PASS" : "FAIL", name);
        ok ? ++passed : ++failed;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

} // namespace check

#define CHECK(condition) check::Report((condition), __FILE__, __LINE__, #condition)
// Each side is evaluated once.
#define CHECK_EQ(a, b) check::ReportEqual((a), (b), __FILE__, __LINE__)
