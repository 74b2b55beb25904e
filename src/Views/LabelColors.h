#pragma once
// How a colour label looks wherever a view shows one (tiles, the loupe's bar, the label filter,
// feedback): its display colour and, for those who do not tell colours apart, its text cue.

#include "Model/Asset.h"

#include <QColor>
#include <QString>

namespace tarvo {

// The display colour of a colour label.
QColor labelDisplayColor(LabelColor label);
// The short text that marks a label without relying on its colour ("Red label cue" ...).
QString labelNonColorCue(LabelColor label);

} // namespace tarvo
