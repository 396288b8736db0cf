import _gorvel


def pytest_report_header(config):
    return f"_gorvel under test: {_gorvel.__file__}"
