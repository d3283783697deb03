// quarvel-host: loads the Corvane2022 plug-in as the host application would,
// registers it, creates its services and prints ruby rows.
//
//   quarvel-host [--plugin PATH] [--all] [TEXT...]
//
// Prints one line per character of TEXT (or of standard input when there is no
// TEXT): U+XXXX, the character, then the six strings of its row, tab-separated.

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "host/IPlugIn.h"
#include "host/IStartupShutdownService.h"
#include "host/StandIn.h"
#include "host/VxFile.h"
#include "host/app/Utf8.h"
#include "ruby/ICorvaneData.h"

namespace {

constexpr int32_t kHostPlugInId = 0x0C0A;
constexpr int32_t kRubydataImpl = 0x1E5D00;
constexpr int32_t kNoxStartupShutdownImpl = 0x1E5D01;
constexpr uint32_t kFirst = 0x4E00;
constexpr uint32_t kLast = 0x9FA5;
constexpr int kExitUsage = 2;

const char* const kBundleExecutable = "Corvane2022.QuarvelPlugin/Versions/A/Corvane2022";

void Fail(const std::string& message)
{
    std::fprintf(stderr, "quarvel-host: %s\n", message.c_str());
}

std::string CodePointName(uint32_t c)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", c);
    return buf;
}

// The bundle built next to this program: <build>/bin/quarvel-host ->
// <build>/Corvane2022.QuarvelPlugin/Versions/A/Corvane2022.
std::string DefaultPluginPath()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return kBundleExecutable;
    std::string path(self, static_cast<std::size_t>(n));
    path.erase(path.rfind('/'));   // bin
    path.erase(path.rfind('/') + 1);
    return path + kBundleExecutable;
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: quarvel-host [--plugin PATH] [--all] [TEXT...]\n"
                 "  prints the ruby row of every character of TEXT (or of standard input);\n"
                 "  --all prints every row U+4E00..U+9FA5; --plugin loads another bundle.\n");
}

// A host object that owns one implementation.
class Owner final : public IZyUnknown
{
public:
    IZyUnknown* QueryInterface(uint32_t) override { return nullptr; }
    void AddRef() override {}
    void Release() override {}
};

// One service created through the factory callbacks of a registered node.
struct Service
{
    const standin::RegisteredImplementation* factory = nullptr;
    void* object = nullptr;

    void Destroy()
    {
        if (object != nullptr)
            factory->destroy(object);
        object = nullptr;
    }
};

void PrintRow(ICorvaneData& data, uint32_t c, std::string& out)
{
    out += CodePointName(c);
    out += '\t';
    out += EncodeUtf8(c);
    const WideString fields[] = {data.GetPinyin(c),   data.GetPinyinCapitalized(c), data.GetPinyinUpper(c),
                                 data.GetZhuyin(c),   data.GetStrokeCount(c),       data.GetSortKey(c)};
    for (const WideString& field : fields) {
        out += '\t';
        out += field.ToUtf8();
    }
    out += '\n';
}

int Run(int argc, char** argv)
{
    std::string pluginPath;
    bool all = false;
    std::vector<std::string> texts;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--plugin") {
            if (i + 1 >= argc) {
                Usage();
                return kExitUsage;
            }
            pluginPath = argv[++i];
        } else if (arg == "--all") {
            all = true;
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (arg == "--") {
            texts.insert(texts.end(), argv + i + 1, argv + argc);
            break;
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            Fail("unknown option " + arg);
            Usage();
            return kExitUsage;
        } else {
            texts.push_back(arg);
        }
    }
    if (pluginPath.empty())
        pluginPath = DefaultPluginPath();

    // Decode the whole input first: bad input is refused before anything loads.
    std::vector<uint32_t> codePoints;
    if (all) {
        for (uint32_t c = kFirst; c <= kLast; ++c)
            codePoints.push_back(c);
    }
    if (!all || !texts.empty()) {
        if (texts.empty() && !all)
            texts.emplace_back(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        for (const std::string& text : texts) {
            Utf8DecodeResult decoded = DecodeUtf8(text.data(), text.size());
            if (!decoded.ok) {
                Fail("input is not valid UTF-8 at byte " + std::to_string(decoded.errorOffset) + ": " +
                     decoded.error);
                return kExitUsage;
            }
            codePoints.insert(codePoints.end(), decoded.codePoints.begin(), decoded.codePoints.end());
        }
    }

    void* library = dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        Fail("cannot load plug-in " + pluginPath + ": " + (why ? why : "unknown error"));
        return kExitUsage;
    }
    auto getPlugIn = reinterpret_cast<GetPlugInProc>(dlsym(library, "GetPlugIn"));
    if (getPlugIn == nullptr) {
        Fail("plug-in " + pluginPath + " does not export GetPlugIn");
        dlclose(library);
        return kExitUsage;
    }

    int status = 0;
    standin::Session session;
    standin::SetExecutionContextSession(&session);
    Owner rubyOwner;
    Owner startupOwner;
    Service ruby;
    Service startup;
    try {
        IPlugIn* plugIn = getPlugIn();
        plugIn->SetPlugInId(kHostPlugInId);
        static int hostToken = 0;
        plugIn->InitPlugInFile(&hostToken);
        plugIn->RegisterFactories(kHostPlugInId);

        ruby.factory = session.registry.Find(kRubydataImpl);
        startup.factory = session.registry.Find(kNoxStartupShutdownImpl);
        if (ruby.factory == nullptr || startup.factory == nullptr)
            throw std::runtime_error("the plug-in did not register both implementations");

        startup.object = startup.factory->create(&startupOwner);
        auto* service = static_cast<IStartupShutdownService*>(startup.object);
        service->Startup();

        ruby.object = ruby.factory->create(&rubyOwner);
        auto& data = *static_cast<ICorvaneData*>(ruby.object);

        std::string out;
        for (uint32_t c : codePoints) {
            if (c >= kFirst && c <= kLast) {
                PrintRow(data, c, out);
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                continue;
            } else {
                std::fwrite(out.data(), 1, out.size(), stdout);
                out.clear();
                std::fflush(stdout);
                Fail(CodePointName(c) + " is outside the ruby table (U+4E00..U+9FA5); skipped");
                status = 1;
            }
            if (out.size() > (1u << 16)) {
                std::fwrite(out.data(), 1, out.size(), stdout);
                out.clear();
            }
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);

        service->Shutdown();
    } catch (const std::exception& e) {
        Fail(std::string("plug-in failed: ") + e.what());
        status = kExitUsage;
    }
    ruby.Destroy();
    startup.Destroy();
    standin::SetExecutionContextSession(nullptr);
    dlclose(library);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        Fail(e.what());
        return kExitUsage;
    }
}
