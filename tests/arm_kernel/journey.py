"""One boot of the machine serves several checks: its steps run once, in order, as an operator
would take them, and each keeps what it saw. The checks then look at that evidence, in any
order; a check whose step did not complete fails with the step's own error, or with the
earlier step's that kept it from running.
"""
import time
import traceback


class StepFailed(Exception):
    pass


class Journey:
    def __init__(self):
        self.evidence = {}
        self.errors = {}
        self.took = {}
        self.stopped_by = None  # the step whose failure ended the journey

    def step(self, name, action):
        """Runs action() unless an earlier step failed; keeps its result as the evidence."""
        if self.stopped_by:
            return None
        start = time.monotonic()
        try:
            self.evidence[name] = action()
            return self.evidence[name]
        except Exception as e:  # a failed step ends the journey, whatever went wrong
            self.errors[name] = "%s\n%s" % (e, "".join(traceback.format_exc(limit=4)))
            self.stopped_by = name
            return None
        finally:
            self.took[name] = time.monotonic() - start

    def get(self, test, name):
        """The evidence of step `name`, or the test's failure saying why there is none."""
        if name in self.evidence:
            return self.evidence[name]
        if name in self.errors:
            test.fail("step '%s' failed: %s" % (name, self.errors[name]))
        test.fail("step '%s' did not run: step '%s' failed before it:\n%s"
                  % (name, self.stopped_by, self.errors.get(self.stopped_by, "")))

    def timings(self):
        return ", ".join("%s %.1f s" % kv for kv in self.took.items())
