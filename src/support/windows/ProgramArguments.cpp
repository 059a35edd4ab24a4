// The UTF-16 command line (GetCommandLineW, CommandLineToArgvW) as UTF-8. Only the
// programs that call programArguments() link this file, and with it shell32; the DLL
// does not.
#include "support/ProgramArguments.h"

#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "support/PathEncoding.h"

namespace tavorne {

namespace {

struct LocalFreer {
    void operator()(wchar_t** p) const { ::LocalFree(p); }
};

}  // namespace

std::vector<std::string> programArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const std::unique_ptr<wchar_t*, LocalFreer> owned(wide);
    std::vector<std::string> out;
    for (int i = 1; i < count; ++i) out.push_back(utf8FromUtf16(wide[i]));
    return out;
}

}  // namespace tavorne
