// The layer rules over the real source tree, and over small trees that each break one rule, so
// that a rule which stopped being checked is noticed.

#include "LayerRules.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using test::LayerRules::Violation;

// Keeps the order in which check returned the violations. The tree cases compare the whole list
// with EXPECT_EQ, so the same violations in another order would fail.
std::vector<std::string> texts(const std::vector<Violation>& violations)
{
    std::vector<std::string> lines;
    for (const Violation& violation : violations)
        lines.push_back(violation.text());
    return lines;
}

// Puts one violation on a line for the failure messages; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& lines)
{
    std::ostringstream out;
    for (const std::string& line : lines)
        out << line << '\n';
    return out.str();
}

// The include folders of a Qt module as CMake gave them, '|'-separated; the one named `leaf`.
fs::path moduleFolder(const std::string& folders, const std::string& leaf)
{
    std::istringstream in(folders);
    std::string folder;
    // Only the last path component is compared, so ".../qt6/QtWidgets" matches the leaf
    // "QtWidgets", while a folder written with a trailing slash has an empty filename and does
    // not. The first match wins.
    while (std::getline(in, folder, '|'))
        if (fs::path(folder).filename() == leaf)
            return folder;
    // An empty path says that no entry matched. The caller does not test for it but asserts on the
    // header set built from the two folders.
    return {};
}

TEST(LayerRules, TheSourceTreeKeepsTheLayerOrder)
{
    const fs::path widgets = moduleFolder(TARVO_QT_WIDGETS_INCLUDES, "QtWidgets");
    const fs::path gui = moduleFolder(TARVO_QT_GUI_INCLUDES, "QtGui");
    // Names found in both folders drop out, so a folder below Views may include a header that Qt
    // Gui supplies as well, such as QAction.
    const std::set<std::string> widgetsHeaders = test::LayerRules::headersOnlyIn(widgets, gui);
    // Stops the test here, because with an empty set a plain include of QWidget in a low layer
    // would go unnoticed and the tree would pass without that rule being tried.
    ASSERT_TRUE(widgetsHeaders.contains("QWidget")) << "Qt Widgets' headers were not found in " << widgets;
    // Guards the opposite mistake: if the Qt Gui names were not subtracted, permitted includes
    // would be reported as uses of Qt Widgets.
    ASSERT_FALSE(widgetsHeaders.contains("QAction")) << "a header Qt Gui has too counts as Qt Widgets'";

    const std::vector<std::string> found = texts(test::LayerRules::check(TARVO_SOURCE_ROOT, widgetsHeaders));
    EXPECT_TRUE(found.empty()) << joined(found);
}

// One small source tree and the full report it must give. The cases below fill it by position, so
// the order of the fields matters.
struct Case {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // characters GoogleTest accepts there, without spaces or dashes.
    const char* name;
    // A path given twice in one case would keep only its first contents, since a map ignores later
    // duplicates.
    std::map<std::string, std::string> files; // path under src/ -> contents
    // Empty for a tree that must pass. Where several are listed they run by path, then by line,
    // and within one line in the order of the link list. An extra violation fails the case just as
    // a missing one does.
    std::vector<std::string> expected;        // the violations' texts, in order
};

// Named in the test's output by its name alone.
void PrintTo(const Case& value, std::ostream* out)
{
    *out << value.name;
}

class LayerRulesOnATree : public ::testing::TestWithParam<Case> {};

// Runs once for each Case: writes its files into a fresh folder, checks that folder as if it were
// the source tree, and compares the whole report.
TEST_P(LayerRulesOnATree, ReportsEachUseThatGoesAgainstTheOrder)
{
    // Deletes the folder when it goes out of scope, so it has to live until check has read the
    // files, and no case sees the files of another.
    QTemporaryDir dir;
    // Without a valid folder the path would be empty and root would become the relative path
    // "src", so the files would land in the working directory.
    ASSERT_TRUE(dir.isValid());
    // The last component must be "src": violations name files relative to the parent of the
    // checked root, and the expected texts begin with "src/".
    const fs::path root = fs::path(dir.path().toStdString()) / "src";
    for (const auto& [path, contents] : GetParam().files) {
        // An output stream does not create missing folders, so a path such as
        // "Platform/ImageIO/B.cpp" needs both levels made first. Folders that exist already are
        // left alone.
        fs::create_directories((root / path).parent_path());
        // The unnamed stream closes at the end of this statement, so the contents are written out
        // before check reads them.
        std::ofstream(root / path) << contents;
    }
    // Two fixed names take the place of the installed Qt's header list, so the expected reports do
    // not depend on the Qt version.
    const std::vector<std::string> found = texts(test::LayerRules::check(root, {"QWidget", "QLabel"}));
    EXPECT_EQ(found, GetParam().expected) << joined(found);
}

// Gives a tree an Export folder that defines tarvo_export, for the cases in which other folders
// link that library.
const std::string exportLibrary = "tarvo_library(tarvo_export\n    SOURCES X.cpp)\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, LayerRulesOnATree,
    ::testing::Values(
        Case{
            "IncludesDownwardAndWithinAFolder",
            {{"State/A.cpp", "#include \"State/A.h\"\n#include \"Store/Database.h\"\n#include \"Local.h\"\n"},
             {"Views/Loupe/B.cpp", "#include \"Views/LoupeView.h\"\n#include \"Imaging/Cache.h\"\n"},
             {"quaro-mcp-bridge/main.cpp", "#include \"QuaroMCP/Json.h\"\n"}},
            {}},
        Case{"AnUpwardInclude",
             {{"Store/A.cpp", "// what the catalogue holds\n#include \"State/AppState.h\"\n"}},
             {"src/Store/A.cpp:2: Store uses State, which is above it: #include \"State/AppState.h\""}},
        Case{"ImagingSitsBetweenFolderAndState",
             {{"Imaging/A.cpp", "#include \"Folder/F.h\"\n#include \"State/S.h\"\n"}},
             {"src/Imaging/A.cpp:2: Imaging uses State, which is above it: #include \"State/S.h\""}},
        Case{"ImageIOIsALayerOfItsOwnAbovePlatform",
             {{"Platform/A.cpp", "#include \"Platform/ImageIO/JpegCodec.h\"\n"},
              {"Platform/ImageIO/B.cpp", "#include \"Platform/UniqueFd.h\"\n#include \"Concurrency/Q.h\"\n"}},
             {"src/Platform/A.cpp:1: Platform uses Platform/ImageIO, which is above it: "
              "#include \"Platform/ImageIO/JpegCodec.h\"",
              "src/Platform/ImageIO/B.cpp:2: Platform/ImageIO uses Concurrency, which is above it: "
              "#include \"Concurrency/Q.h\""}},
        Case{"APackageUsesTheApplication",
             {{"QuaroUpdate/A.cpp", "#include \"QuaroUpdate/A.h\"\n#include \"Localization/L10n.h\"\n"}},
             {"src/QuaroUpdate/A.cpp:2: the package QuaroUpdate uses the application's Localization: "
              "#include \"Localization/L10n.h\""}},
        Case{"WidgetsBelowTheViews",
             {{"State/A.h", "#include <QString>\n#include <QWidget>\n"},
              {"Model/B.cpp", "#include <QtWidgets/QLabel>\n"},
              {"Views/C.cpp", "#include <QWidget>\n"},
              {"MCP/D.cpp", "#include <QtWidgets>\n"}},
             {"src/Model/B.cpp:1: Model is below Views and uses Qt Widgets: #include <QtWidgets/QLabel>",
              "src/State/A.h:2: State is below Views and uses Qt Widgets: #include <QWidget>"}},
        Case{"AnUpwardLinkAndWidgetsInALowerLinkList",
             {{"Export/CMakeLists.txt", exportLibrary},
              {"Identity/CMakeLists.txt",
               "# links tarvo_export only in this comment\ntarvo_library(tarvo_identity SOURCES X.cpp\n"
               "    PUBLIC_LIBS tarvo_store Qt6::Core\n    LIBS tarvo_export Qt6::Widgets)\n"},
              {"Views/CMakeLists.txt",
               "tarvo_library(tarvo_views SOURCES X.cpp LIBS tarvo_export Qt6::Widgets)\n"}},
             {"src/Identity/CMakeLists.txt:4: Identity uses Export, which is above it: links tarvo_export",
              "src/Identity/CMakeLists.txt:4: Identity is below Views and links Qt6::Widgets"}},
        Case{
            "APackageLinksTheApplication",
            {{"Localization/CMakeLists.txt", "tarvo_library(tarvo_localization SOURCES L.cpp)\n"},
             {"QuaroUpdate/CMakeLists.txt",
              "tarvo_library(tarvo_quaroupdate SOURCES U.cpp)\n"
              "target_link_libraries(tarvo_quaroupdate PRIVATE tarvo_localization)\n"}},
            {"src/QuaroUpdate/CMakeLists.txt:2: the package QuaroUpdate uses the application's Localization: "
             "links tarvo_localization"}},
        Case{"UpwardIncludesInEveryFormTheCompilerReads",
             {{"Store/A.cpp", "#include <Views/GridView.h>\n#include \"../Views/GridView.h\"\n"
                              "#include \"./../State/AppState.h\"\n#include <QtCore/QString>\n"},
              {"Store/Sub/B.cpp", "#include \"../../Views/GridView.h\"\n#include \"../Database.h\"\n"}},
             {"src/Store/A.cpp:1: Store uses Views, which is above it: #include <Views/GridView.h>",
              "src/Store/A.cpp:2: Store uses Views, which is above it: #include \"../Views/GridView.h\"",
              "src/Store/A.cpp:3: Store uses State, which is above it: #include \"./../State/AppState.h\"",
              "src/Store/Sub/B.cpp:1: Store uses Views, which is above it: #include "
              "\"../../Views/GridView.h\""}},
        Case{"UpwardLinksThroughAVariableAndAGeneratorExpression",
             {{"Export/CMakeLists.txt", exportLibrary},
              {"Identity/CMakeLists.txt", "set(above tarvo_model)\nlist(APPEND above tarvo_export)\n"
                                          "tarvo_library(tarvo_identity SOURCES X.cpp\n    LIBS ${above})\n"},
              {"State/CMakeLists.txt",
               "set(ui Qt6::Widgets)\ntarvo_library(tarvo_state SOURCES X.cpp\n"
               "    LIBS $<$<CONFIG:Debug>:Qt6::Widgets> ${ui}\n    $<LINK_ONLY:tarvo_views>)\n"},
              {"Views/CMakeLists.txt", "tarvo_library(tarvo_views SOURCES X.cpp)\n"}},
             {"src/Identity/CMakeLists.txt:4: Identity uses Export, which is above it: links tarvo_export",
              "src/State/CMakeLists.txt:3: State is below Views and links Qt6::Widgets",
              "src/State/CMakeLists.txt:3: State is below Views and links Qt6::Widgets",
              "src/State/CMakeLists.txt:4: State uses Views, which is above it: links tarvo_views"}},
        Case{
            "AnIncludeThatOnlyAnotherLibraryPassesOn",
            {{"Export/CMakeLists.txt", exportLibrary},
             {"Export/Summary.h", "#pragma once\n"},
             {"State/CMakeLists.txt", "tarvo_library(tarvo_state SOURCES X.cpp PUBLIC_LIBS tarvo_export)\n"},
             {"MCP/CMakeLists.txt", "tarvo_library(tarvo_mcp SOURCES X.cpp LIBS tarvo_state)\n"},
             {"MCP/X.cpp",
              "#include \"MCP/X.h\"\n#include \"State/AppState.h\"\n#include \"Export/Summary.h\"\n"},
             {"Views/CMakeLists.txt", "tarvo_library(tarvo_views SOURCES X.cpp LIBS tarvo_export)\n"},
             {"Views/X.cpp", "#include \"Export/Summary.h\"\n"}},
            {"src/MCP/X.cpp:3: MCP uses Export without linking tarvo_export: #include \"Export/Summary.h\""}},
        Case{
            "SQLiteOutsideStore",
            {{"Store/A.cpp", "#include <sqlite3.h>\n"},
             {"Store/CMakeLists.txt", "tarvo_library(tarvo_store SOURCES A.cpp LIBS PkgConfig::SQLITE3)\n"},
             {"State/B.cpp", "#include <QString>\n#include <sqlite3.h>\n"},
             {"Identity/C.cpp", "#include \"sqlite3.h\"\n"},
             {"State/CMakeLists.txt",
              "tarvo_library(tarvo_state SOURCES B.cpp\n    LIBS tarvo_store PkgConfig::SQLITE3)\n"}},
            {"src/Identity/C.cpp:1: Identity speaks SQL, which only Store may: #include \"sqlite3.h\"",
             "src/State/B.cpp:2: State speaks SQL, which only Store may: #include <sqlite3.h>",
             "src/State/CMakeLists.txt:2: State speaks SQL, which only Store may: links PkgConfig::SQLITE3"}},
        Case{"AFolderOutsideTheOrder",
             {{"Gadgets/A.cpp", "#include \"State/S.h\"\n"}},
             {"src/Gadgets:0: the folder Gadgets has no place in the layer order"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvo
