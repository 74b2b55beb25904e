#include "LayerRules.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace tarvo::test::LayerRules {

namespace {

// A folder's place: its index in the application order, or none for a package.
struct Layer {
    std::string folder;
    std::optional<std::size_t> rank;
};

std::optional<Layer> layerOf(const std::string& folder)
{
    const auto& order = applicationOrder();
    if (const auto it = std::find(order.begin(), order.end(), folder); it != order.end())
        return Layer{folder, static_cast<std::size_t>(it - order.begin())};
    if (packages().contains(folder))
        return Layer{folder, std::nullopt};
    return std::nullopt;
}

bool isNestedLayer(const std::string& first, const std::string& second)
{
    return layerOf(first + '/' + second).has_value();
}

// The layer a path inside src/ belongs to ("Platform/ImageIO/X.h" is ImageIO's, "Platform/X.h"
// Platform's); empty when its first component is no folder of the tree.
std::string folderOfPath(const std::string& relative)
{
    const auto slash = relative.find('/');
    if (slash == std::string::npos)
        return {};
    const std::string first = relative.substr(0, slash);
    const auto next = relative.find('/', slash + 1);
    if (next != std::string::npos && isNestedLayer(first, relative.substr(slash + 1, next - slash - 1)))
        return first + '/' + relative.substr(slash + 1, next - slash - 1);
    return first;
}

// Why `user` may not use `used`; empty when it may.
std::string refusal(const Layer& user, const Layer& used)
{
    if (user.folder == used.folder)
        return {};
    if (!user.rank) {
        if (used.rank)
            return "the package " + user.folder + " uses the application's " + used.folder;
        return {};
    }
    if (used.rank && *used.rank > *user.rank)
        return user.folder + " uses " + used.folder + ", which is above it";
    return {};
}

bool below(const Layer& layer, const std::string& other)
{
    const auto bound = layerOf(other);
    return layer.rank && bound && bound->rank && *layer.rank < *bound->rank;
}

std::string relativeName(const fs::path& sourceRoot, const fs::path& file)
{
    return (sourceRoot.filename() / fs::relative(file, sourceRoot)).generic_string();
}

bool isSource(const fs::path& file)
{
    const std::string extension = file.extension().string();
    return extension == ".h" || extension == ".cpp" || extension == ".hpp" || extension == ".cc";
}

// The name an include line names and its delimiter ('"' or '<'), or nothing for another line.
// Read by hand: GCC 12's <regex> does not compile warning-free once optimised.
std::optional<std::pair<char, std::string>> includeOf(const std::string& line)
{
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#')
        return std::nullopt;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0)
        return std::nullopt;
    at = line.find_first_not_of(" \t", at + 7);
    if (at == std::string::npos || (line[at] != '"' && line[at] != '<'))
        return std::nullopt;
    const char open = line[at];
    const std::size_t end = line.find(open == '"' ? '"' : '>', at + 1);
    if (end == std::string::npos)
        return std::nullopt;
    return std::pair{open, line.substr(at + 1, end - at - 1)};
}

void checkIncludes(const fs::path& sourceRoot, const fs::path& file, const Layer& layer,
                   const std::set<std::string>& widgetsHeaders, std::vector<Violation>& found)
{
    std::ifstream in(file);
    std::string text;
    int number = 0;
    const bool widgetsRefused = below(layer, firstWidgetsLayer);
    while (std::getline(in, text)) {
        ++number;
        const auto include = includeOf(text);
        if (!include)
            continue;
        const std::string& included = include->second;
        if (include->first == '"') {
            const auto used = layerOf(folderOfPath(included));
            if (!used)
                continue; // a header of the same folder, a test support file or a generated one
            if (const std::string why = refusal(layer, *used); !why.empty())
                found.push_back(
                    {relativeName(sourceRoot, file), number, why + ": #include \"" + included + '"'});
        } else if (widgetsRefused) {
            if (included == "QtWidgets" || included.starts_with("QtWidgets/") ||
                widgetsHeaders.contains(included))
                found.push_back({relativeName(sourceRoot, file), number,
                                 layer.folder + " is below " + firstWidgetsLayer +
                                     " and uses Qt Widgets: #include <" + included + '>'});
        }
    }
}

// The commands of a CMake file with the line of each argument; comments dropped.
struct Argument {
    std::string text;
    int line = 0;
};
struct Command {
    std::string name;
    std::vector<Argument> arguments;
};

std::vector<Command> commandsOf(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::vector<Command> commands;
    int line = 1;
    std::size_t i = 0;
    const auto skipComment = [&] {
        while (i < text.size() && text[i] != '\n')
            ++i;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == '#') {
            skipComment();
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t end = i;
            while (end < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                ++end;
            Command command{text.substr(i, end - i), {}};
            i = end;
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
                ++i;
            if (i >= text.size() || text[i] != '(')
                continue;
            ++i;
            int depth = 1;
            std::string word;
            int wordLine = line;
            const auto flush = [&] {
                if (!word.empty())
                    command.arguments.push_back({word, wordLine});
                word.clear();
            };
            while (i < text.size() && depth > 0) {
                const char d = text[i];
                if (d == '\n') {
                    flush();
                    ++line;
                } else if (d == '#') {
                    flush();
                    skipComment();
                    continue;
                } else if (d == '(') {
                    ++depth;
                    word += d;
                } else if (d == ')') {
                    if (--depth > 0)
                        word += d;
                } else if (d == ' ' || d == '\t') {
                    flush();
                } else {
                    if (word.empty())
                        wordLine = line;
                    word += d;
                }
                ++i;
            }
            flush();
            commands.push_back(std::move(command));
        } else {
            ++i;
        }
    }
    return commands;
}

bool definesTarget(const std::string& command)
{
    return command == "tarvo_library" || command == "add_library" || command == "add_executable";
}

bool linksTargets(const std::string& command)
{
    return command == "tarvo_library" || command == "target_link_libraries";
}

} // namespace

const std::vector<std::string>& applicationOrder()
{
    static const std::vector<std::string> order{"Platform",     "Platform/ImageIO",
                                                "Concurrency",  "Model",
                                                "Localization", "Store",
                                                "Scan",         "RAW",
                                                "Analysis",     "Indexer",
                                                "Identity",     "Export",
                                                "Folder",       "Imaging",
                                                "State",        "Input",
                                                "Views",        "MCP",
                                                "Probe",        "App",
                                                "Main"};
    return order;
}

const std::set<std::string>& packages()
{
    static const std::set<std::string> names{"QuaroMCP", "QuaroUpdate", "quaro-mcp-bridge"};
    return names;
}

std::string Violation::text() const
{
    return file.generic_string() + ':' + std::to_string(line) + ": " + message;
}

std::vector<Violation> check(const fs::path& sourceRoot, const std::set<std::string>& widgetsHeaders)
{
    std::vector<Violation> found;
    // Every folder is a layer; a nested one (Platform/ImageIO) is a layer of its own.
    std::map<std::string, std::vector<fs::path>> filesOf;
    std::vector<fs::path> cmakeFiles;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(sourceRoot)) {
        if (!entry.is_regular_file())
            continue;
        const std::string relative = fs::relative(entry.path(), sourceRoot).generic_string();
        const std::string folder = folderOfPath(relative);
        if (folder.empty())
            continue; // a file directly in src/
        if (entry.path().filename() == "CMakeLists.txt")
            cmakeFiles.push_back(entry.path());
        else if (isSource(entry.path()))
            filesOf[folder].push_back(entry.path());
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(sourceRoot))
        if (entry.is_directory() && !layerOf(entry.path().filename().string()))
            found.push_back(
                {relativeName(sourceRoot, entry.path()), 0,
                 "the folder " + entry.path().filename().string() + " has no place in the layer order"});

    for (auto& [folder, files] : filesOf) {
        const auto layer = layerOf(folder);
        if (!layer)
            continue; // reported above
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files)
            checkIncludes(sourceRoot, file, *layer, widgetsHeaders, found);
    }

    // Which folder defines each target, then what every folder's link lists name.
    std::sort(cmakeFiles.begin(), cmakeFiles.end());
    std::map<std::string, std::string> folderOfTarget;
    std::map<fs::path, std::vector<Command>> parsed;
    for (const fs::path& file : cmakeFiles) {
        const std::string folder = folderOfPath(fs::relative(file, sourceRoot).generic_string());
        parsed[file] = commandsOf(file);
        for (const Command& command : parsed[file])
            if (definesTarget(command.name) && !command.arguments.empty())
                folderOfTarget[command.arguments.front().text] = folder;
    }
    for (const fs::path& file : cmakeFiles) {
        const auto layer = layerOf(folderOfPath(fs::relative(file, sourceRoot).generic_string()));
        if (!layer)
            continue;
        const bool widgetsRefused = below(*layer, firstWidgetsLayer);
        for (const Command& command : parsed[file]) {
            if (!linksTargets(command.name))
                continue;
            for (std::size_t k = 1; k < command.arguments.size(); ++k) {
                const Argument& argument = command.arguments[k];
                if (widgetsRefused && argument.text == "Qt6::Widgets") {
                    found.push_back(
                        {relativeName(sourceRoot, file), argument.line,
                         layer->folder + " is below " + firstWidgetsLayer + " and links Qt6::Widgets"});
                    continue;
                }
                const auto target = folderOfTarget.find(argument.text);
                if (target == folderOfTarget.end())
                    continue; // a package of the system or a target outside src/
                const auto used = layerOf(target->second);
                if (!used)
                    continue;
                if (const std::string why = refusal(*layer, *used); !why.empty())
                    found.push_back(
                        {relativeName(sourceRoot, file), argument.line, why + ": links " + argument.text});
            }
        }
    }
    return found;
}

std::set<std::string> headersOnlyIn(const fs::path& widgets, const fs::path& gui)
{
    std::set<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(widgets, error))
        if (entry.is_regular_file() && !fs::exists(gui / entry.path().filename()))
            names.insert(entry.path().filename().string());
    return names;
}

} // namespace tarvo::test::LayerRules
