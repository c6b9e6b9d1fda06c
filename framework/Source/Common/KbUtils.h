// How well a search key fits an item text, in three bands: above 200 the key
// was found as a sequence (in the text or its pinyin initials), 101..200 whole
// words matched, 0..100 only characters did.
#pragma once

#include "KbIntf.h"

#include <memory>

class TKbUtils {
public:
    // Position score: 0 when the key is not found, else a band by where it was
    // found (start: 201.., inside the main part before U+0008: 101.., after: 1..)
    // plus the share of the item the key covers.
    static int GetLikeWeight(const QString& key, const QString& item);
    // 0..100 from the words both share (needs the word-splitting service).
    static int GetLikeWeightByWord(const QString& key, const QString& item);
    // 0..100 from the characters both share.
    static int GetLikeWeightByChar(const QString& key, const QString& item);
    // GetLikeWeight + 200, else GetLikeWeightByWord + 100, else GetLikeWeightByChar.
    static int GetLikeWeightWord(const QString& key, const QString& item);

    // The word-splitting service from the program's service container
    // (GlobalContainer), kept once it is found; may be null.
    static std::shared_ptr<ITokenizer> GetTokenService();
    // Drops the cached service (as at program end).
    static void ReleaseTokenService();

    // Position (from 1) where the first of key's sep-separated words was found,
    // each later word searched after the previous one; 0 when any is missing.
    static int MatchWordsInOrder(const QString& key, const QString& text, QChar sep);
    // MatchWordsInOrder without ASCII case, on the text and then on its pinyin initials.
    static int FindKeyInText(const QString& key, const QString& text, QChar sep);
};
