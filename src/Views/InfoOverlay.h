#pragma once
// The loupe's metadata panel: the file name and up to nine lines of capture metadata and analysis,
// on a rounded chrome surface that hangs at the top right of the loupe. Its ink comes from the
// environment (the ink measured under the loupe's top chrome).

#include "Model/Asset.h"
#include "Views/ChromeSurface.h"

#include <QList>
#include <QString>

#include <utility>

class QGridLayout;
class QLabel;

namespace tarvo {

class InfoOverlay final : public ChromeSurface {
    Q_OBJECT
public:
    static constexpr int maximumWidth = 320;
    static constexpr int labelWidth = 64;

    explicit InfoOverlay(QWidget* parent = nullptr);

    void setAsset(const Asset& asset);
    const Asset& asset() const { return m_asset; }

    // The lines of the panel, label and value, in order; a line is present only when its value is.
    static QList<std::pair<QString, QString>> rows(const Asset& asset);
    // The capture time as the panel shows it: "yyyy-MM-dd HH:mm:ss" in the local time zone.
    static QString formattedCaptureTime(double secondsSince1970);

    QLabel* filenameLabel() const { return m_filename; }
    // The shown lines, for tests.
    QList<std::pair<QString, QString>> shownRows() const;

private:
    Asset m_asset;
    QLabel* m_filename;
    QGridLayout* m_rows;
    QList<std::pair<QLabel*, QLabel*>> m_rowLabels;
};

} // namespace tarvo
