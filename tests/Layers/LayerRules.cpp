/*
 * Checks that the folders of a source tree use each other only in the permitted direction, by
 * reading sources and CMake files as text without building anything. check() sorts the files by
 * folder, then judges the include lines and collects the permitted uses of other folders. Next it
 * learns which folder defines which target and judges the link lists, and at the end it asks
 * whether each collected use is backed by a link. Findings from these steps go into one list, and
 * one finding doesn't stop the rest. The folder order and the set of packages are the data behind
 * these verdicts.
 */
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

// Looks in the application order first, then among the packages. "Platform/ImageIO" gets rank 1
// and a package gets no rank. An unknown name gives nothing, which callers take to mean "not one
// of our folders".
std::optional<Layer> layerOf(const std::string& folder)
{
    const auto& order = applicationOrder();
    if (const auto it = std::find(order.begin(), order.end(), folder); it != order.end())
        return Layer{folder, static_cast<std::size_t>(it - order.begin())};
    if (packages().contains(folder))
        return Layer{folder, std::nullopt};
    return std::nullopt;
}

// A subfolder is a layer of its own only if the joined name is listed: "Platform/ImageIO" is,
// while any other subfolder counts as part of its parent.
bool isNestedLayer(const std::string& first, const std::string& second)
{
    return layerOf(first + '/' + second).has_value();
}

// The layer a path inside src/ belongs to ("Platform/ImageIO/X.h" is ImageIO's, "Platform/X.h"
// Platform's); empty when its first component is no folder of the tree.
std::string folderOfPath(const std::string& relative)
{
    const auto slash = relative.find('/');
    // A name without a slash, such as "CMakeLists.txt", lies in no folder. Otherwise the first
    // component is returned unchecked, and it is layerOf() that turns an unknown one down.
    if (slash == std::string::npos)
        return {};
    const std::string first = relative.substr(0, slash);
    // The second component counts only when another slash follows, so that it is known to be a
    // folder. "Platform/ImageIO" alone belongs to Platform.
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
    // A package may use other packages but nothing of the application.
    if (!user.rank) {
        if (used.rank)
            return "the package " + user.folder + " uses the application's " + used.folder;
        return {};
    }
    // Ranks grow upwards. State (14) using Views (16) is refused and Views using State is fine. A
    // package has no rank, so an application folder may use it.
    if (used.rank && *used.rank > *user.rank)
        return user.folder + " uses " + used.folder + ", which is above it";
    return {};
}

// Strictly below: a layer isn't below itself. A package is below nothing, and an unknown `other`
// gives false.
bool below(const Layer& layer, const std::string& other)
{
    const auto bound = layerOf(other);
    return layer.rank && bound && bound->rank && *layer.rank < *bound->rank;
}

// Puts the root's own name in front, so a file in the folder src/Views is reported as
// "src/Views/A.h" wherever the tree lies on disk.
std::string relativeName(const fs::path& sourceRoot, const fs::path& file)
{
    return (sourceRoot.filename() / fs::relative(file, sourceRoot)).generic_string();
}

// The comparison is exact and case-sensitive. A file with another extension is never read for
// includes.
bool isSource(const fs::path& file)
{
    const std::string extension = file.extension().string();
    return extension == ".h" || extension == ".cpp" || extension == ".hpp" || extension == ".cc";
}

// The name an include line names and its delimiter ('"' or '<'), or nothing for another line.
// Read by hand: GCC 12's <regex> does not compile warning-free once optimised.
std::optional<std::pair<char, std::string>> includeOf(const std::string& line)
{
    // Blanks may stand before the '#', after it and after the word. `#  include "A.h" // note`
    // gives '"' and A.h, and what follows the closing delimiter is ignored.
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#')
        return std::nullopt;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0)
        return std::nullopt;
    // Whatever follows the word must be a delimiter, which also turns away `#include_next` and an
    // include of a macro.
    at = line.find_first_not_of(" \t", at + 7);
    if (at == std::string::npos || (line[at] != '"' && line[at] != '<'))
        return std::nullopt;
    const char open = line[at];
    const std::size_t end = line.find(open == '"' ? '"' : '>', at + 1);
    if (end == std::string::npos)
        return std::nullopt;
    return std::pair{open, line.substr(at + 1, end - at - 1)};
}

// Where an include line lands under src/ ("Views/GridView.h"), the way the compiler looks: a
// quoted name first beside the including file (so "../Views/X.h" and a sibling header count),
// then, like an angle-bracket name, under src/, which every target has on its include path.
// Empty when it lands outside src/.
std::string includedPath(const fs::path& sourceRoot, const fs::path& file, char delimiter,
                         const std::string& included)
{
    if (delimiter == '"') {
        const fs::path beside = file.parent_path() / included;
        // A name starting with ./ or ../ can only be meant relative to the file, so it is resolved
        // there even if nothing exists at that place. Any other quoted name needs a file on disk
        // beside the includer.
        if (included.starts_with("./") || included.starts_with("../") || fs::exists(beside)) {
            // Normalising removes the detour: "../Views/X.h" in src/State becomes src/Views/X.h
            // and then "Views/X.h". Without it the path would seem to belong to State.
            const fs::path relative = fs::relative(beside.lexically_normal(), sourceRoot.lexically_normal());
            const std::string text = relative.generic_string();
            return text.starts_with("..") ? std::string{} : text;
        }
    }
    // Not checked against the disk. A system header such as QtCore/QString comes back unchanged,
    // and its first component then matches no layer.
    return fs::path(included).lexically_normal().generic_string();
}

// Matches the header in any directory. The slash in the second test keeps a longer file name that
// merely ends the same way from counting.
bool isSqliteHeader(const std::string& included)
{
    return included == "sqlite3.h" || included.ends_with("/sqlite3.h");
}

// An include of another layer's header: the folder its file must also link a library of.
struct Use {
    fs::path file;
    int line = 0;
    std::string folder;
    std::string include; // as written, with its delimiters
};

// Judges a file line by line, with at most one violation per include: SQL first, then the layer
// order, then Qt Widgets. Only uses that the order permits go into `uses`, so a refused include
// isn't reported a second time for a missing link. Conditions aren't evaluated, so an include
// inside an #if counts too.
void checkIncludes(const fs::path& sourceRoot, const fs::path& file, const Layer& layer,
                   const std::set<std::string>& widgetsHeaders, std::vector<Violation>& found,
                   std::vector<Use>& uses)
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
        const auto& [delimiter, included] = *include;
        const std::string written = delimiter == '"' ? '"' + included + '"' : '<' + included + '>';
        // Comes before the layer check, because this header belongs to no layer and would
        // otherwise fall through as an ordinary system header.
        if (isSqliteHeader(included) && layer.folder != sqlLayer) {
            found.push_back(
                {relativeName(sourceRoot, file), number,
                 layer.folder + " speaks SQL, which only " + sqlLayer + " may: #include " + written});
            continue;
        }
        const std::string path = includedPath(sourceRoot, file, delimiter, included);
        // A path outside src/ is empty here and so has no layer, which sends it on to the Widgets
        // check.
        if (const auto used = layerOf(folderOfPath(path))) {
            if (const std::string why = refusal(layer, *used); !why.empty())
                found.push_back({relativeName(sourceRoot, file), number, why + ": #include " + written});
            else if (used->folder != layer.folder)
                uses.push_back({file, number, used->folder, written});
            continue;
        }
        // Not a layer's header: one of the same folder, a test support file, a generated one, or
        // a system header.
        if (delimiter == '<' && widgetsRefused &&
            (included == "QtWidgets" || included.starts_with("QtWidgets/") ||
             widgetsHeaders.contains(included)))
            found.push_back({relativeName(sourceRoot, file), number,
                             layer.folder + " is below " + firstWidgetsLayer +
                                 " and uses Qt Widgets: #include " + written});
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
    // Stops on the newline without consuming it, so the loops can still count the line.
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
            // A word with no parenthesis after it is no command. `i` is already past the word, so
            // the scan simply goes on from there.
            if (i >= text.size() || text[i] != '(')
                continue;
            ++i;
            // Inner parentheses stay in the argument's text, and only the one that brings the
            // depth to 0 ends the command.
            int depth = 1;
            std::string word;
            int wordLine = line;
            // Ends the word being read. Blanks in a row cause no empty arguments, because an empty
            // word is skipped.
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
                    // Skips the ++i below, since `i` now stands on the newline that the next round
                    // has to count.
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
            // The last argument usually touches the closing parenthesis, with no blank to end it.
            // This also keeps a word cut off by the end of the file.
            flush();
            commands.push_back(std::move(command));
        } else {
            ++i;
        }
    }
    return commands;
}

// tarvo_library is listed here and in linksTargets(), because a single call both names the target
// and gives its libraries.
bool definesTarget(const std::string& command)
{
    return command == "tarvo_library" || command == "add_library" || command == "add_executable";
}

bool linksTargets(const std::string& command)
{
    return command == "tarvo_library" || command == "target_link_libraries";
}

bool isWidgetsTarget(const std::string& name)
{
    return name == "Qt6::Widgets" || name == "Qt::Widgets";
}

bool isSqliteTarget(const std::string& name)
{
    return name == "PkgConfig::SQLITE3" || name == "SQLite::SQLite3" || name == "SQLite3" ||
           name == "sqlite3";
}

// The variables a CMake file sets, in the order it sets them, so that `${NAME}` in a later link
// list stands for what it held there.
using Variables = std::map<std::string, std::string>;

// Follows set() and list(APPEND), and other commands change nothing. Values are joined with ';' as
// CMake does: set(LIBS a b) and then list(APPEND LIBS c) holds "a;b;c". A `${NAME}` inside a value
// is stored as written and resolved by expanded() when it is used.
void recordVariable(const Command& command, Variables& variables)
{
    if (command.arguments.empty())
        return;
    const std::string& name = command.arguments.front().text;
    std::string values;
    const auto add = [&](const std::string& value) { values += (values.empty() ? "" : ";") + value; };
    if (command.name == "set") {
        for (std::size_t k = 1; k < command.arguments.size(); ++k) {
            const std::string& value = command.arguments[k].text;
            // What follows CACHE is a type and a description, not values.
            if (value == "CACHE")
                break;
            if (value != "PARENT_SCOPE")
                add(value);
        }
        variables[name] = values;
    } else if (command.name == "list" && command.arguments.size() > 1 && name == "APPEND") {
        // In a list() call the first argument is the operation and the second the variable. A
        // variable that was never set starts out empty here.
        std::string& held = variables[command.arguments[1].text];
        for (std::size_t k = 2; k < command.arguments.size(); ++k)
            held += (held.empty() ? "" : ";") + command.arguments[k].text;
    }
}

std::string expanded(std::string text, const Variables& variables)
{
    // Innermost first, so that `${${KIND}_LIBS}` resolves too; a name never set stands for nothing.
    for (int round = 0; round < 8; ++round) {
        // The last "${" can have no other one inside it. With KIND set to QT, `${${KIND}_LIBS}`
        // first becomes `${QT_LIBS}` and is looked up in the next round.
        const std::size_t open = text.rfind("${");
        if (open == std::string::npos)
            break;
        const std::size_t close = text.find('}', open);
        if (close == std::string::npos)
            break;
        const auto value = variables.find(text.substr(open + 2, close - open - 2));
        text.replace(open, close - open + 1, value == variables.end() ? std::string{} : value->second);
    }
    return text;
}

// The names in a link-list argument once its variables are expanded: a plain target, the items of
// a list, and the targets inside a generator expression (`$<$<CONFIG:Debug>:Qt6::Widgets>`,
// `$<LINK_ONLY:tarvo_views>`). A single ':' or the expression's punctuation separates; '::' is part
// of a name.
std::vector<std::string> namesIn(const std::string& argument)
{
    // For `$<$<CONFIG:Debug>:Qt6::Widgets>` the result is CONFIG, Debug and Qt6::Widgets. Keywords
    // come out as names too, which does no harm because the caller looks each name up among known
    // targets.
    std::vector<std::string> names;
    std::string name;
    for (std::size_t i = 0; i < argument.size(); ++i) {
        const char c = argument[i];
        // The double colon has to be tested before the single one, which would split Qt6::Widgets
        // in two. The extra ++i steps over its second half.
        if (c == ':' && i + 1 < argument.size() && argument[i + 1] == ':') {
            name += "::";
            ++i;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
                   c == '+') {
            name += c;
        } else if (!name.empty()) {
            names.push_back(std::move(name));
            // A string that was moved from has no set content, so it is emptied before the next
            // name begins.
            name.clear();
        }
    }
    if (!name.empty())
        names.push_back(std::move(name));
    return names;
}

} // namespace

// The position is the rule: a folder may use those listed before it, and not those after it. A new
// folder under src/ needs a place here or in packages(), or check() reports it. Moving an entry
// changes what is allowed for the folders it passes.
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

// Names outside the order. They may use each other and be used by the application, but may not use
// the application.
const std::set<std::string>& packages()
{
    static const std::set<std::string> names{"QuaroMCP", "QuaroUpdate", "quaro-mcp-bridge"};
    return names;
}

std::string Violation::text() const
{
    return file.generic_string() + ':' + std::to_string(line) + ": " + message;
}

// The result lists folders without a place first, then refused includes, refused links and uses
// without a link. An empty list means that no rule was broken.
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
    // Looks at the folders directly under the root, not at files, so even an empty folder is
    // reported. Deeper folders need no entry, because they count as part of their parent.
    for (const fs::directory_entry& entry : fs::directory_iterator(sourceRoot))
        if (entry.is_directory() && !layerOf(entry.path().filename().string()))
            found.push_back(
                {relativeName(sourceRoot, entry.path()), 0,
                 "the folder " + entry.path().filename().string() + " has no place in the layer order"});

    std::vector<Use> uses;
    for (auto& [folder, files] : filesOf) {
        const auto layer = layerOf(folder);
        if (!layer)
            continue; // reported above
        // Directory iteration has no fixed order, and sorting keeps the report the same from run
        // to run.
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files)
            checkIncludes(sourceRoot, file, *layer, widgetsHeaders, found, uses);
    }

    // Which folder defines each target, then what every folder's link lists name.
    std::sort(cmakeFiles.begin(), cmakeFiles.end());
    std::map<std::string, std::string> folderOfTarget;
    std::map<std::string, std::set<std::string>> targetsOf; // folder -> the targets it defines
    std::map<fs::path, std::vector<Command>> parsed;
    // This pass reads every CMake file before any link is judged, since a link may name a target
    // defined in a file that comes later.
    for (const fs::path& file : cmakeFiles) {
        const std::string folder = folderOfPath(fs::relative(file, sourceRoot).generic_string());
        parsed[file] = commandsOf(file);
        for (const Command& command : parsed[file])
            if (definesTarget(command.name) && !command.arguments.empty()) {
                folderOfTarget[command.arguments.front().text] = folder;
                targetsOf[folder].insert(command.arguments.front().text);
            }
    }
    std::map<std::string, std::set<std::string>> linkedBy; // folder -> the targets it links
    for (const fs::path& file : cmakeFiles) {
        const auto layer = layerOf(folderOfPath(fs::relative(file, sourceRoot).generic_string()));
        if (!layer)
            continue;
        const bool widgetsRefused = below(*layer, firstWidgetsLayer);
        // Creates the folder's entry even if nothing gets linked. The last step takes the entry as
        // the sign that the folder has a CMakeLists.txt of its own.
        std::set<std::string>& linked = linkedBy[layer->folder];
        // Starts empty for each file, so a name set in another file expands to nothing here.
        Variables variables;
        for (const Command& command : parsed[file]) {
            // Done in file order and before the links are read, so a variable that changes between
            // two link lists gives each of them its value at that point.
            recordVariable(command, variables);
            if (!linksTargets(command.name))
                continue;
            // Argument 0 is the target being defined or linked, and the rest may name libraries.
            // Source files and keywords pass through as well and drop out below because no folder
            // defines them.
            for (std::size_t k = 1; k < command.arguments.size(); ++k) {
                const Argument& argument = command.arguments[k];
                for (const std::string& name : namesIn(expanded(argument.text, variables))) {
                    const auto at = [&](const std::string& why) {
                        found.push_back({relativeName(sourceRoot, file), argument.line, why});
                    };
                    if (widgetsRefused && isWidgetsTarget(name)) {
                        at(layer->folder + " is below " + firstWidgetsLayer + " and links " + name);
                        continue;
                    }
                    if (isSqliteTarget(name) && layer->folder != sqlLayer) {
                        at(layer->folder + " speaks SQL, which only " + sqlLayer + " may: links " + name);
                        continue;
                    }
                    const auto target = folderOfTarget.find(name);
                    if (target == folderOfTarget.end())
                        continue; // a package of the system, a keyword or a target outside src/
                    linked.insert(name);
                    const auto used = layerOf(target->second);
                    if (!used)
                        continue;
                    if (const std::string why = refusal(*layer, *used); !why.empty())
                        at(why + ": links " + name);
                }
            }
        }
    }

    // An include of another folder's header is backed by a link to one of that folder's libraries
    // (checked where both folders are built by a CMakeLists.txt of their own).
    for (const Use& use : uses) {
        const std::string user = folderOfPath(fs::relative(use.file, sourceRoot).generic_string());
        const auto provided = targetsOf.find(use.folder);
        // Without a CMake file on the user's side or a target on the other there is nothing to
        // compare, so the use is left unreported.
        if (!linkedBy.contains(user) || provided == targetsOf.end())
            continue;
        const std::set<std::string>& linked = linkedBy[user];
        // One library is enough: if a folder defines two, linking either of them backs the
        // include. Just the names in the user's own link lists count, so a library reached through
        // another one doesn't.
        if (std::any_of(provided->second.begin(), provided->second.end(),
                        [&](const std::string& target) { return linked.contains(target); }))
            continue;
        std::string libraries;
        for (const std::string& target : provided->second)
            libraries += (libraries.empty() ? "" : " or ") + target;
        found.push_back(
            {relativeName(sourceRoot, use.file), use.line,
             user + " uses " + use.folder + " without linking " + libraries + ": #include " + use.include});
    }
    return found;
}

// Collects the file names that `widgets` has and `gui` lacks. A name found in both is left out,
// because including it doesn't show that Qt Widgets is used.
std::set<std::string> headersOnlyIn(const fs::path& widgets, const fs::path& gui)
{
    std::set<std::string> names;
    // With an error code, a folder that can't be opened gives an empty set instead of an
    // exception. check() then recognises Widgets headers by the QtWidgets name alone.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(widgets, error))
        if (entry.is_regular_file() && !fs::exists(gui / entry.path().filename()))
            names.insert(entry.path().filename().string());
    return names;
}

} // namespace tarvo::test::LayerRules
