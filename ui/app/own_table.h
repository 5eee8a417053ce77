// QNZServer's own resource table (text 554 for a missing resource library, the scheduler's
// prompts, the program's version record), linked into the program from the build's
// qnzserver_strings.res.
#pragma once

extern const unsigned char kQnzServerOwnTable[];
extern const unsigned kQnzServerOwnTableSize;
