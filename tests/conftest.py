import _gorvel
from helpers import FORCED_TIER


def pytest_report_header(config):
    tier = FORCED_TIER or "chosen by the CPU at each call"
    return f"_gorvel under test: {_gorvel.__file__} (batch tier: {tier})"
