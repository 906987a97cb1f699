// Decorative widgets: an app's icon beside its name, the status dot beside its status text, a symbol beside
// a caption. They carry nothing the text next to them does not say, so assistive technologies do not get
// them: they are left out of their parent's accessible children, as role="presentation" leaves an element
// out of a web page's accessibility tree (ContainerAccessible lists the rest).
#pragma once

class QObject;
class QWidget;

namespace Decoration {

// Makes containers list their accessible children without the decorations. A window calls it before its title
// is set: Qt 6.8 makes (and keeps) a widget's accessible interface as soon as its title changes.
void install();

// Marks a widget as decorative. Its parent then lists it no more among its accessible children.
void mark(QWidget *widget);

[[nodiscard]] bool isDecorative(const QObject *object);

} // namespace Decoration
