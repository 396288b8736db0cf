# make test   set up .venv with Python 3.12, build and install gorvel, run the
#             tests against it, against a second build tuned with -march=native
#             and against one build per batch tier this CPU supports
# make bench  time the batch functions
# make demo   render the example pupil to docs/pupil.png
#
# PYTHON=/path/to/python3.12 chooses the interpreter; by default it is found
# on PATH or among pyenv's installed versions.

# find-python checks that a given PYTHON really is 3.12.
PYTHON312 := $(shell PYTHON="$(PYTHON)" tools/find-python)
VENV   := .venv
PY     := $(VENV)/bin/python
NATIVE := build/native-site

# The batch tiers this machine can run: each gets a build forced to it.
ARCH  := $(shell uname -m)
TIERS := scalar
ifeq ($(ARCH),x86_64)
TIERS += sse2
TIERS += $(if $(shell grep -qw avx2 /proc/cpuinfo 2>/dev/null && echo y),avx2)
TIERS += $(if $(shell grep -qw avx512f /proc/cpuinfo 2>/dev/null && echo y),avx512)
endif
ifneq ($(filter aarch64 arm64,$(ARCH)),)
TIERS += neon
endif

SOURCES := CMakeLists.txt pyproject.toml $(shell find src python -type f -not -name '*.pyc')

.PHONY: test test-default test-native test-tiers bench demo clean

test: test-default test-native test-tiers

test-tiers: $(TIERS:%=test-tier-%)

test-default: $(VENV)/.installed
	$(PY) -m pytest

# The same suite against a build that lets the optimiser use every instruction
# of this machine: a contraction or reordering would show as a bit mismatch.
test-native: $(NATIVE)/.installed
	PYTHONPATH=$(abspath $(NATIVE)) $(PY) -m pytest

# The suite against a build whose batches all run on one tier (scalar: the
# plain loop), so that every tier is compared with the reference bit for bit.
test-tier-%: build/tier-%-site/.installed $(VENV)/.installed
	PYTHONPATH=$(abspath build/tier-$*-site) $(PY) -m pytest -q

.PRECIOUS: build/tier-%-site/.installed
build/tier-%-site/.installed: $(VENV)/.created $(SOURCES)
	rm -rf build/tier-$*-site
	$(PY) -m pip install --quiet --no-deps --target build/tier-$*-site \
		-C cmake.define.GORVEL_TIER=$* -C build-dir=build/tier-$* .
	touch $@

bench: $(VENV)/.installed
	$(PY) bench/bench.py

demo: $(VENV)/.demo
	$(PY) examples/pupil.py --out docs/pupil.png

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
