#pragma once
// The layer rules of the source tree, checked from the files themselves: every folder under src/
// is a layer of the application or a package, an application folder uses only the folders below
// it, a package uses no application folder, nothing below the views uses Qt Widgets, only Store
// uses SQLite, and a folder that includes another's header links a library of it (a build that
// works only because some other library passes the link on breaks when that one changes).
// "Uses" is read the ways the compiler and CMake read them: an include line of any file of the
// folder, quoted or in angle brackets, by a path under src/ or relative to the file; and a target
// named in a link list (tarvo_library or target_link_libraries) of the folder's CMakeLists.txt,
// directly, through a variable set in that file, or inside a generator expression.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tarvo::test::LayerRules {

// The application's folders, lowest first; a folder may use only those before it.
const std::vector<std::string>& applicationOrder();
// The packages, which may use no application folder.
const std::set<std::string>& packages();
// The lowest layer allowed to use Qt Widgets.
inline const std::string firstWidgetsLayer = "Views";
// The one layer that speaks SQL: only it includes SQLite's header or links SQLite.
inline const std::string sqlLayer = "Store";

struct Violation {
    std::filesystem::path file; // relative to the checked tree's parent ("src/Views/Foo.cpp")
    int line = 0;               // 1-based; 0 for a folder as a whole
    std::string message;

    std::string text() const; // "src/Views/Foo.cpp:12: …"
};

// Everything in `sourceRoot` (the src folder) that breaks the rules. `widgetsHeaders` are the
// header names only Qt Widgets has ("QWidget", "qwidget.h"); any `<QtWidgets/…>` include counts
// too.
std::vector<Violation> check(const std::filesystem::path& sourceRoot,
                             const std::set<std::string>& widgetsHeaders);

// The names in the first folder that are not in the second: the headers of Qt Widgets that Qt Gui
// does not have as well.
std::set<std::string> headersOnlyIn(const std::filesystem::path& widgets, const std::filesystem::path& gui);

} // namespace tarvo::test::LayerRules
