"""How the recipe's checks end: each failure on a line of its own, how many
of the checks held, and a failing exit status if any did not."""

import sys


def report(failures, checks, what):
    for failure in failures:
        print(failure)
    print(f"{checks - len(failures)} of {checks} {what}")
    sys.exit(1 if failures else 0)
