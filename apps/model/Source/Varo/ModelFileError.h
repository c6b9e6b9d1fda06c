// What the user is told when a model file cannot be shown.
#pragma once

#include <QString>
#include <exception>

// Says, in the system's language and naming the file, what is wrong with a
// model file whose reading failed with `failed`: missing, unreadable, empty,
// not a ZIP archive, an incomplete archive, a missing or damaged entry. Looks
// at the file again to tell these apart; reads at most the axis grid entry.
QString ModelFileErrorText(const QString& fileName, std::exception_ptr failed);
