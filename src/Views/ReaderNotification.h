#pragma once
// Tells a screen reader that the name or the description of an element changed, with the new text
// in the event itself, as the desktop's accessibility protocol (AT-SPI) has it: a reader speaks
// the text a property change carries and does not read the element again. The toolkit's own
// bridge (Qt 6.4's) puts the element in that place instead of its text, so a reader told through
// it says nothing; on the toolkit's connection to the accessibility bus the change is sent here
// with its text. Elsewhere (another platform, no accessibility bus) the toolkit tells it.

class QAccessibleInterface;
class QWidget;

namespace tarvo::ReaderNotification {

enum class Text { name, description };

// `element`'s `which` text, as it reads now, has just changed. Nothing while no reader can listen.
void textChanged(QAccessibleInterface* element, Text which);

// Holds back the toolkit's own events about the widgets of a window that has never been on screen,
// such as a view being built before it is placed in the main window: no reader can have met them,
// and a view of a few dozen controls would otherwise send their names and states one by one ahead
// of what the user just did; and those the two calls below hold back. Once per process; later
// calls do nothing.
void install();

// Shows `widget`, never on screen before, telling a reader of it alone: the widgets inside it are
// met as they are, not announced one by one.
void showAsOne(QWidget& widget);
// `widget` is about to be hidden for good and deleted: from now on a reader is told of it alone,
// not of each widget inside it as it goes.
void leaving(QWidget& widget);

} // namespace tarvo::ReaderNotification
