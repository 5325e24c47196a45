// pym_mkpackage: makes a package of a fake program, its image with a
// behaviour appended (tools/fakes/fake_package.h), and prints the package's
// MD5.
//
//   pym_mkpackage [--size BYTES] IMAGE BEHAVIOUR OUT
//
// BEHAVIOUR is a JSON object, given inline (an argument that begins with "{")
// or as the path of a file that holds it. --size pads the package to exactly
// BYTES bytes. Prints the MD5 (32 lower-case hex digits) and a line end;
// exits with 0, or with 2 and a message on the error output.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/path.h"
#include "foundation/sys.h"
#include "foundation/text.h"
#include "tools/fakes/fake_package.h"

namespace {

int Usage() {
    fprintf(stderr, "usage: pym_mkpackage [--size BYTES] IMAGE BEHAVIOUR OUT\n");
    return 2;
}

bool ParseSize(const std::string& text, uint64_t& size) {
    if (text.empty() || text.size() > 19) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    size = value;
    return true;
}

int Run(const std::vector<std::string>& args) {
    uint64_t padTo = 0;
    size_t i = 0;
    if (i < args.size() && args[i] == "--size") {
        if (i + 1 >= args.size() || !ParseSize(args[i + 1], padTo)) return Usage();
        i += 2;
    }
    if (args.size() - i != 3) return Usage();
    std::string behaviour = args[i + 1];
    if (behaviour.empty() || behaviour[0] != '{') {
        behaviour.clear();
        if (!ReadWholeFile(Utf8ToWide(args[i + 1]), &behaviour)) {
            fprintf(stderr, "pym_mkpackage: cannot read the behaviour file %s\n", args[i + 1].c_str());
            return 2;
        }
    }
    std::string error;
    const std::string md5 = WriteFakePackageFile(Utf8ToWide(args[i]), behaviour, Utf8ToWide(args[i + 2]), padTo, error);
    if (md5.empty()) {
        fprintf(stderr, "pym_mkpackage: %s\n", error.c_str());
        return 2;
    }
    printf("%s\n", md5.c_str());
    return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(WideToUtf8Api(argv[i]));
    return Run(args);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
