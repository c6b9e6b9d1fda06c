// The word-splitting service of the search-likeness scores. It is looked up
// by interface in the service container; a program that has none simply
// scores without words.
#pragma once

#include "InterfaceBase.h"

#include <QString>
#include <QStringList>

class ITokenizer : public virtual IInterface {
    KV_INTERFACE(ITokenizer, IInterface, "{3C1AFE91-E3A5-4413-827F-96709AA96D48}")
public:
    // Fills words with the words of text (option 0: the default split).
    virtual void SplitWords(const QString& text, QStringList& words, int option) = 0;
};
