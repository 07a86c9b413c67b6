#include "startup/cli.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <CLI/CLI.hpp>

#include "access/account.hpp"
#include "access/allowip.hpp"
#include "base/defs.hpp"
#include "base/textops.hpp"
#include "startup/abspath.hpp"
#include "startup/cfg.hpp"
#include "startup/reload.hpp"
#include "startup/triallisten.hpp"

namespace nimb::startup {
namespace {

constexpr const char* helpText =
    "Show context-sensitive help (also try --help-long and --help-man).";
constexpr const char* versionText = "Show application version.";
constexpr const char* pathText =
    "Directory where stores shared files(Default is current directory).";
constexpr const char* portText = "HTTP listening port(Default is 80).";
constexpr const char* logText = "Log directory. Empty value will disable log.";
constexpr const char* fileText = "A configuration file which overwrites & enhence the settings.";
constexpr const char* checkText =
    "Read the options and the configuration file, tell what is wrong, and exit (0: all is "
    "right, 1: something is wrong) without serving.";
constexpr const char* allowText =
    "Allowed IPv4 addresses(Allow any address by default).\n\n"
    "White list mode: \"listitem1[,listitem2,...]\"\n"
    "e.g. \"192.168.1.2-192.168.1.10,192.169.1.222\" allows this 10 addresses.\n\n"
    "Black list mode: \"not(listitem1[,listitem2,...])\"\n"
    "e.g. \"not(192.168.1.2-192.168.1.10,192.169.1.222)\" bans this 10 addresses!";
constexpr const char* ruleText =
    "Access rules(anybody can access any thing by default).\n\n"
    "List defines like:\"USER:PWD:MASK[:DIR:MASK...][|...]\":\n"
    " 1,USER and PWD is account name and password\n"
    " 2,MASK:''=NO present,'r'=read,'w'=write,'d'=delete\n"
    " 3,r=view+download,w=r+upload+create+rename,d=w+delete\n"
    " 4,DIR is directory name, allows wildcard('*' & '?')\n"
    " 5,The 3rd field is access mask of shared root directory\n"
    " 6,The optional fields is pairs of sub-directory and mask\n"
    " 7,The optional sub-directory's mask overwrite parent's\n"
    " 8,You should avoid '|' ':' and white space(exclude DIR)\n"
    "For instance:\n"
    "\"::|root:804137:rw\" bans guest, and defines a account 'root' can do anything\n";

// The option values as written, before they are checked and normalised.
struct CommandLine {
    std::string path = ".";
    std::string port = "80";
    std::string allow;
    std::string rule;
    std::string log;
    std::string file;
    bool checkOnly = false;  // --check-config
};

std::string programName(int argc, const char* const* argv) {
    if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') return "nimb";
    std::string_view name = argv[0];
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    return name.empty() ? "nimb" : std::string(name);
}

// The reason the shared directory is refused, if it is.
std::optional<std::string> checkSharedDirectory(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return fmt::format("path '{}' does not exist", path);
        }
        return fmt::format("path '{}': {}", path, std::strerror(errno));
    }
    if (!S_ISDIR(status.st_mode)) return fmt::format("'{}' is a file", path);
    return std::nullopt;
}

// The arguments with every "--name=" (an empty value after "=") split into "--name" and
// "", which the parser takes as the empty value; left whole, the parser would take the
// next argument as the value instead.
std::vector<std::string> withEmptyValuesSplit(int argc, const char* const* argv) {
    std::vector<std::string> args;
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        optionsEnded = optionsEnded || arg == "--";
        if (i > 0 && !optionsEnded && arg.starts_with("--") && arg.size() > 3 &&
            arg.ends_with('=') && arg.find('=') == arg.size() - 1) {
            args.emplace_back(arg.substr(0, arg.size() - 1));
            args.emplace_back();
        } else {
            args.emplace_back(arg);
        }
    }
    return args;
}

// The parser's part: syntax, help, version, the port's form and the shared directory's
// existence. Answers the exit status when start-up ends here.
std::optional<int> readArguments(int argc, const char* const* argv, CommandLine& line,
                                 std::ostream& err) {
    const std::string name = programName(argc, argv);
    CLI::App app{"", name};
    app.set_help_flag("--help", helpText);
    app.set_help_all_flag("--help-long", "Show the full help.");
    app.set_version_flag("--version", programVersion, versionText);
    app.add_option("--path", line.path, pathText)->type_name("DIRECTORY")->default_str(".");
    app.add_option("--port", line.port, portText)->type_name("PORT")->default_str("80");
    app.add_option("--allow", line.allow, allowText)->type_name("LIST");
    app.add_option("--rule", line.rule, ruleText)->type_name("LIST");
    app.add_option("--log", line.log, logText)->type_name("DIRECTORY");
    app.add_option("--file", line.file, fileText)->type_name("FILE");
    app.add_flag("--check-config", line.checkOnly, checkText);

    const std::vector<std::string> args = withEmptyValuesSplit(argc, argv);
    std::vector<const char*> pointers;
    for (const auto& arg : args) pointers.push_back(arg.c_str());
    std::optional<std::string> rejection;  // reported the way the parser reports its own
    try {
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::Success& done) {  // help or version
        return app.exit(done, err, err);
    } catch (const CLI::ParseError& error) {
        rejection = error.what();
    }
    if (!rejection && !parsePort(line.port)) {
        rejection = fmt::format("'{}' is not an unsigned integer for --port", line.port);
    }
    if (!rejection) rejection = checkSharedDirectory(line.path);
    if (!rejection) return std::nullopt;

    err << name << ": error: " << *rejection << ", try --help\n";
    return 1;
}

// Why the TLS files would not serve, if they would not: read as the server reads them.
std::optional<std::string> tlsProblem(const Settings& current) {
    if (!current.tlsEnabled()) return std::nullopt;
    const std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context(SSL_CTX_new(TLS_server_method()),
                                                               SSL_CTX_free);
    if (!context) return "TLS is not available";
    if (SSL_CTX_use_certificate_chain_file(context.get(), current.sslCert.c_str()) != 1)
        return "ssl.cert '" + current.sslCert + "' holds no usable certificate chain";
    if (SSL_CTX_use_PrivateKey_file(context.get(), current.sslKey.c_str(), SSL_FILETYPE_PEM) != 1)
        return "ssl.key '" + current.sslKey + "' holds no usable private key";
    if (SSL_CTX_check_private_key(context.get()) != 1)
        return "ssl.key does not belong to the certificate of ssl.cert";
    return std::nullopt;
}

// --check-config: the file's problems on `err`; the status says whether there were any.
int checkConfigurationFile(const std::string& file, std::ostream& err) {
    std::ostringstream notes;
    parseConfigurationFile(file, notes);
    if (const auto problem = tlsProblem(settings())) notes << *problem << "\n";
    err << notes.str();
    if (!notes.str().empty()) return 1;
    err << "configuration is valid\n";
    return 0;
}

// Normalises the checked values into the settings and hands the lists to their parsers.
std::optional<int> applyCommandLine(const CommandLine& line, std::ostream& err) {
    Settings& current = settings();
    current.port = *parsePort(line.port);  // checked by readArguments
    current.file = line.file;

    std::error_code error;
    current.path = absolutePath(line.path, error);
    if (error) {
        err << line.path << " to absolute path fail: " << error.message() << "\n";
        return 3;
    }

    current.allow = withoutSpaces(line.allow);
    if (!access::parseAllowAddresses(current.allow)) {
        err << "error on --allow=\"" << current.allow << "\"\n";
        return 3;
    }

    current.log.clear();
    if (!line.log.empty()) {
        current.log = absolutePath(line.log, error);
        if (error) {
            err << "error on --log=\"" << line.log << "\"\n";
            return 3;
        }
    }

    current.rule = trimAsciiWhitespace(line.rule);
    if (!access::authority().parseAccessRules(current.rule)) {
        err << "error on --rule=\"" << current.rule << "\"\n";
        return 3;
    }

    // After the command line's own checks, so that a bad --allow or --rule ends start-up
    // even when the file replaces it; before the trial listen, so that the file's port is
    // the one tried.
    keepCommandLineState();
    if (line.checkOnly) return checkConfigurationFile(current.file, err);
    parseConfigurationFile(current.file);
    keepStartupState();

    if (!trialListen(current.port)) {
        err << "listen on " << current.port << " fail\n";
        return 2;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> parsePort(std::string_view text) {
    // strtoull would also take blanks, a sign, or stop early at a stray character.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(copy.c_str(), &end, 0);
    if (errno != 0 || end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::optional<int> parseCommandLine(int argc, const char* const* argv, std::ostream& err) {
    CommandLine line;
    if (auto status = readArguments(argc, argv, line, err)) return status;
    const std::optional<int> status = applyCommandLine(line, err);
    // A check answers only whether all is right.
    if (line.checkOnly && status) return *status == 0 ? 0 : 1;
    return status;
}

void parseCLI(int argc, char** argv) {
    if (auto status = parseCommandLine(argc, argv, std::cerr)) {
        std::cerr.flush();
        std::exit(*status);
    }
}

}  // namespace nimb::startup
