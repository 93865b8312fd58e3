#pragma once
// Runs one test of this program again in a child process that cannot load some
// system DLLs, to see how the code copes when they give nothing. Wine disables a
// DLL for one program through its per-program DllOverrides key, so the child is
// a copy of this program under a name of its own.

#include <functional>
#include <string>
#include <vector>

struct ChildResult {
    bool started;
    unsigned long exitCode;
    std::string output;
};

// Registers a test that exists only in the child processes started below, so
// ordinary runs neither list nor run it. Call at namespace scope:
//   const bool registered = RegisterChildTest("Suite", "Name", [] { ... });
bool RegisterChildTest(const char *suite, const char *name, std::function<void()> body);

// Runs the child test `test` ("Suite.Name") in a copy of this program named
// `copyName` with the DLLs `disabled` switched off.
ChildResult RunTestWithoutDlls(const std::string &copyName, const std::vector<std::string> &disabled,
                               const std::string &test);

// True when the child ran exactly that one test and it passed.
bool ChildPassed(const ChildResult &result);
