#pragma once
// The recent folders of the open screen: the published list, reopening an entry when its folder
// still exists, and forgetting one. The list is the central state's published property; nothing
// here reports a failure to the user.
//
// GUI thread only.

namespace tarvo {

class AppState;
struct RecentFolder;

class RecentFolders final {
public:
    explicit RecentFolders(AppState& state) : state_(state) {}
    RecentFolders(const RecentFolders&) = delete;
    RecentFolders& operator=(const RecentFolders&) = delete;

    void loadRecentFolders();
    void openRecentFolder(const RecentFolder& folder);
    void removeRecentFolder(const RecentFolder& folder);

private:
    AppState& state_;
};

} // namespace tarvo
