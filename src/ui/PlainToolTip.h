// Tooltips that show their text literally. Qt renders a tooltip as HTML whenever the text looks like markup
// (Qt::mightBeRichText), so a tooltip that holds an app's name, which another program chose, could render
// tags, images or links instead of the name.
#pragma once

#include <QString>

// text itself when Qt would show it as plain text anyway; otherwise the HTML that shows exactly text.
[[nodiscard]] QString plainToolTip(const QString &text);
