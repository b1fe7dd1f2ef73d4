// The answer shape of each command of the modem command set, and the judging of one line
// against it. A final line is one that holds "OK" or "ERROR" anywhere, as the modem's own
// answers are matched; only the lines before it are checked against the command's shape.
#include "factorymenu/modem/at_answers.h"

#include <cstring>

namespace {

enum AnswerShape {
    ANSWER_NONE,      // only a final line
    ANSWER_TEXT,      // any text lines (the version and calibration texts)
    ANSWER_PREFIXED,  // lines that begin with the command's answer prefix
};

struct CommandAnswer {
    const char *command;  // the command, or its beginning when it ends in '='
    AnswerShape shape;
    const char *prefix;  // for ANSWER_PREFIXED
};

const CommandAnswer kCommandAnswers[] = {
    {"AT", ANSWER_NONE, nullptr},
    {"AT+SMMSWAP=", ANSWER_NONE, nullptr},
    {"AT+SFUN=", ANSWER_NONE, nullptr},
    {"AT+SPVLOOP=", ANSWER_NONE, nullptr},
    {"AT+CGMR", ANSWER_TEXT, nullptr},
    {"AT+SGMR=", ANSWER_TEXT, nullptr},
    {"AT+EUICC?", ANSWER_PREFIXED, "+EUICC:"},
};

bool starts_with(const char *text, const char *prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

const CommandAnswer *answer_of(const char *cmd) {
    for (const auto &a : kCommandAnswers) {
        size_t len = strlen(a.command);
        bool takes_arguments = a.command[len - 1] == '=';
        if (takes_arguments ? starts_with(cmd, a.command) : strcmp(cmd, a.command) == 0) return &a;
    }
    return nullptr;
}

}  // namespace

AtLineKind at_line_kind(const char *cmd, const char *line) {
    if (strcmp(line, cmd) == 0) return AT_LINE_ECHO;
    const CommandAnswer *answer = answer_of(cmd);
    AnswerShape shape = answer ? answer->shape : ANSWER_TEXT;
    if (shape == ANSWER_PREFIXED && starts_with(line, answer->prefix)) return AT_LINE_ANSWER;
    if (strstr(line, "OK")) return AT_LINE_OK;
    if (strstr(line, "ERROR")) return AT_LINE_ERROR;
    return shape == ANSWER_TEXT ? AT_LINE_ANSWER : AT_LINE_UNSOLICITED;
}
