// Which lines of the modem answer the command just sent. A modem also sends lines that belong
// to no command of ours: the echo of the command line (when echo is on) and unsolicited reports
// that may come at any time, for instance a card report after a final "OK". Those must never be
// taken as the answer, or a slot without a card could pass the SIM test.
#pragma once

enum AtLineKind {
    AT_LINE_ANSWER,       // an intermediate line of this command's answer
    AT_LINE_OK,           // the final line: success
    AT_LINE_ERROR,        // the final line: failure
    AT_LINE_ECHO,         // the command line itself, echoed
    AT_LINE_UNSOLICITED,  // a line this command does not answer with
};

// What `line` is within the answer to `cmd`. Commands of the command set have their answer
// shape in a table beside this; for any other command every line but the echo and the final
// line is taken as its answer.
AtLineKind at_line_kind(const char *cmd, const char *line);
