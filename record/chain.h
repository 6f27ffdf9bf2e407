#pragma once

#include "record/save_record.h"

#include <cstdint>
#include <string>

// The chain rule. Every store (a local file, a server) numbers its records 1, 2, 3... in the
// order they reach it, and each record's hash is
//
//   SHA-256( "korvel-history 1\n" "seq " N "\n" "previous " HASH_OF_N-1 "\n" CONTENT )
//
// in lower-case hex, where record 1's previous hash is genesis_hash() and CONTENT is
// canonical_content(uid, record). A record edited in place no longer gives its own hash; one
// deleted or inserted breaks its follower's link; the store's head (its last number and hash)
// shows a record cut off the end.

// 64 zeros: what record 1 follows.
const std::string &genesis_hash();

// Every field of the record and its uid, one per line, in a fixed order: a text as
// BYTES:UTF-8 (its length first, so no text can pose as another field), a number in its
// shortest exact decimal form, an absent value as "-". Independent of the database, so the
// server and the local file agree on a record's content.
std::string canonical_content(const std::string &uid, const SaveRecord &record);

std::string chain_hash(std::int64_t seq, const std::string &previous, const std::string &uid,
                       const SaveRecord &record);

// "verified", "mismatch", "failed": the verdict as the history stores it.
const char *verdict_key(Verdict verdict);
bool verdict_from_key(const std::string &key, Verdict &verdict);
