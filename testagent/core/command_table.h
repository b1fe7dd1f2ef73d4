// The agent's command table: the handler of each command id and the payload each of its
// actions reads. test_Init registers the handlers from it (testRegisterCommands); the
// dispatcher checks every frame for a handler of the table against its row before the handler
// runs, so that no handler reads bytes the host did not send (the receive area still holds
// those of earlier frames) or answers success for an action it does not have.
#pragma once

#include <cstddef>
#include <cstdint>

#include "testagent/core/dispatch.h"

constexpr int TEST_ACTIONS_MAX = 5;
constexpr int NO_ACTION_BYTE = -1;

// One action of a command: the value of its action byte and the payload bytes it reads, the
// action byte included.
struct TestAction {
    uint8_t value;
    uint8_t min_payload;  // 0 marks an unused entry
};

struct TestCommand {
    uint8_t cmd;
    TestHandler fn;
    const char *name;  // the handler's, for the lines logged on its behalf
    int min_payload;   // the bytes every frame of the command needs
    // The payload byte that selects the action, or NO_ACTION_BYTE for a command without one;
    // then the action must be one of `actions` and the payload hold what that action reads.
    int action_at;
    TestAction actions[TEST_ACTIONS_MAX];
};

struct TestCommandList {
    const TestCommand *rows;
    size_t count;
    const TestCommand *begin() const { return rows; }
    const TestCommand *end() const { return rows + count; }
};

// Every row, in ascending id order. Ids without a row have no handler.
TestCommandList testCommands();
// Empties the handler table and registers the handler of every row, in ascending id order.
void testRegisterCommands();
// The row of `cmd` when `fn` is the handler it names, else null (a handler registered in place
// of the table's is not held to the table's payloads).
const TestCommand *testFindCommand(unsigned int cmd, TestHandler fn);
// 0 when the payload names an action of `c` and holds every byte that action reads; otherwise
// -1, logged under the handler's name.
int testCheckPayload(const TestCommand &c, const uint8_t *data, int data_len);
