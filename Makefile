# make test   set up .venv with Python 3.12, build and install gorvel, run the
#             tests against it and against a second build tuned with -march=native
# make bench  time the batch functions
# make demo   render the example pupils and their PSFs to docs/ (the README's pictures)
#
# PYTHON=/path/to/python3.12 chooses the interpreter; by default it is found
# on PATH or among pyenv's installed versions.

# find-python checks that a given PYTHON really is 3.12.
PYTHON312 := $(shell PYTHON="$(PYTHON)" tools/find-python)
VENV   := .venv
PY     := $(VENV)/bin/python
NATIVE := build/native-site

SOURCES := CMakeLists.txt pyproject.toml $(shell find src python -type f -not -name '*.pyc')

.PHONY: test test-default test-native bench demo clean

test: test-default test-native

test-default: $(VENV)/.installed
	$(PY) -m pytest

# The same suite against a build that lets the optimiser use every instruction
# of this machine: a contraction or reordering would show as a bit mismatch.
test-native: $(NATIVE)/.installed
	PYTHONPATH=$(abspath $(NATIVE)) $(PY) -m pytest

bench: $(VENV)/.installed
	$(PY) bench/bench.py
	$(PY) bench/polygon_coverage.py
	$(PY) bench/image.py
	$(PY) bench/pupils.py

demo: $(VENV)/.demo
	$(PY) examples/pupils.py --out-dir docs

$(VENV)/.created:
	@test -n "$(PYTHON312)" || { echo "no Python 3.12: set PYTHON=/path/to/python3.12" >&2; exit 1; }
	$(PYTHON312) -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip
	touch $@

$(VENV)/.installed: $(VENV)/.created $(SOURCES)
	$(PY) -m pip install --quiet ".[test]"
	touch $@

$(VENV)/.demo: $(VENV)/.installed
	$(PY) -m pip install --quiet ".[demo]"
	touch $@

$(NATIVE)/.installed: $(VENV)/.created $(SOURCES)
	rm -rf $(NATIVE)
	$(PY) -m pip install --quiet --no-deps --target $(NATIVE) \
		-C cmake.define.GORVEL_NATIVE=ON -C build-dir=build/native .
	touch $@

clean:
	rm -rf build $(VENV) .pytest_cache
