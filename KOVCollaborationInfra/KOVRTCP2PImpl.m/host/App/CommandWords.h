// Splits a command line into words the way a shell does, so that names and texts with
// spaces or any character can be typed and scripted:
//   - blanks (spaces, tabs) separate words; a word starting with # begins a comment;
//   - 'single quotes' keep every byte as it is;
//   - "double quotes" keep everything but \" and \\, which stand for " and \;
//   - $'...' understands \n \t \r \a \b \e \f \v \\ \' \" \xHH \NNN (octal) \uHHHH and
//     \UHHHHHHHH (written as UTF-8), so that control bytes and any byte at all can be sent;
//   - outside quotes a backslash keeps the next character as it is;
//   - quoted pieces and plain text next to each other make one word; "" is an empty word.
#pragma once
#include <string>
#include <vector>

// Fills `words` from `line` (bytes, any encoding). False with `error` saying what is wrong
// (an unterminated quote, a backslash at the end, a bad escape); `words` is then empty.
bool KOVHostSplitWords(const std::string& line, std::vector<std::string>& words,
                       std::string& error);
