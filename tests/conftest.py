import os
import sys

from helpers import FORCED_TIER, record_batches


def pytest_report_header(config):
    tier = FORCED_TIER or "chosen by the CPU at each call"
    where = getattr(record_batches, "__file__", None) or sys.modules["gorvel._engine"].__file__
    return f"records through {record_batches.__name__} under test: {where} (batch tier: {tier})"


def pytest_collection_modifyitems(config, items):
    """Start at the k-th of n equal parts of the list when GORVEL_TEST_ROTATION is "k/n".

    Suites run side by side share the tests' reference values (region_reference);
    starting each at its own place spreads the work of computing them."""
    rotation = os.environ.get("GORVEL_TEST_ROTATION")
    if rotation and items:
        k, n = map(int, rotation.split("/"))
        start = len(items) * k // n
        items[:] = items[start:] + items[:start]
