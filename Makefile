# make test   set up .venv with Python 3.12, build and install gorvel, run the
#             tests against it, against a second build tuned with -march=native
#             and against one build per batch tier this CPU supports
# make test-sanitize  the suite against an AddressSanitizer + UBSan build
# make test-clang     the suite against a build made with clang++
# make test-aarch64   the geometry cross-built for AArch64, run under qemu-user
#                     and compared bit for bit with the same driver built here
# make bench  time the batch functions and the polygon fill against the plain
#             loop, numpy, skimage and matplotlib (bench/bench.py), the
#             masks on grids against cv2.fillPoly (bench/masks.py), and the
#             cost of small calls against the raw batch (bench/calls.py), and
#             an hcipy system on telescopes.elt() against hcipy's own ELT
#             supersampled 4x (bench/peers.py)
# make docs   the user guide and the API reference into build/docs (Sphinx, -W)
# make demo   render the example pupils and their PSFs to docs/ (the pictures of the README, docs/examples.rst
#             and docs/catalogue.rst)
#
# PYTHON=/path/to/python3.12 chooses the interpreter; by default it is found
# on PATH or among pyenv's installed versions.

# find-python checks that a given PYTHON really is 3.12.
PYTHON312 := $(shell PYTHON="$(PYTHON)" tools/find-python)
VENV   := .venv
PY     := $(VENV)/bin/python
NATIVE := build/native-site
SANITIZE := build/sanitize-site
CLANG  := build/clang-site
# The Debian packages the extra checks need; tools/apt-install gets them as root.
CHECK_PACKAGES := clang g++-aarch64-linux-gnu qemu-user
SAN_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer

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

# An extra's requirements, without installing gorvel again: a reinstall would
# swap the package under a suite that is running from it.
install_extra = mkdir -p build && $(PY) -c 'import sys, tomllib; \
	print("\n".join(tomllib.load(open("pyproject.toml", "rb"))["project"]["optional-dependencies"][sys.argv[1]]))' \
	$(1) > build/$(1)-requirements.txt && $(PY) -m pip install --quiet -r build/$(1)-requirements.txt

SOURCES := CMakeLists.txt pyproject.toml $(shell find src python -type f -not -name '*.pyc')

.PHONY: docs
.PHONY: test test-default test-native test-tiers test-sanitize test-clang test-aarch64 check-packages bench demo clean

# The suites and their builds are independent: they run side by side, each
# suite spread over its share of the cores (tools/run-suite), and each one's
# output is printed whole when it ends; then one summary line per build.
# `make test` fails if any build or suite fails (the others still run).
SUITES  := default native $(TIERS:%=tier-%)
NPROC   := $(shell nproc 2>/dev/null || echo 2)
WORKERS ?= $(shell echo $$(( ($(NPROC) + $(words $(SUITES)) - 1) / $(words $(SUITES)) )))
RUN_SUITE = $(PY) tools/run-suite
# Every suite this make may run side by side (tools/run-suite spreads them over the tests).
export GORVEL_SUITES := $(SUITES) sanitize clang
# Each suite of SUITES must have written its line; other suites of the run
# (ALSO) print theirs where they ran (clang and AArch64 may be skipped).
summary = echo "-- one line per build --"; ok=0; for s in $(SUITES); do \
	  cat build/test-results/$$s.txt 2>/dev/null || { echo "$$s  FAILED  no result: its build failed (see above)"; ok=1; }; \
	  grep -q " ok " build/test-results/$$s.txt 2>/dev/null || ok=1; done; \
	  for f in build/test-results/*.txt; do case " $(SUITES) " in *" $$(basename $$f .txt) "*) ;; *) cat $$f;; esac; done; \
	  test $$ok = 0

# CI adds its other checks to the same run, side by side with the suites:
#   make test ALSO="docs test-sanitize test-clang test-aarch64"
ALSO ?=
test: $(VENV)/.created
	@mkdir -p build/test-results && rm -f build/test-results/*.txt
	@$(MAKE) --no-print-directory -k -j$(words $(SUITES) $(ALSO)) --output-sync=target $(SUITES:%=test-%) $(ALSO); \
	  status=$$?; $(summary) && test $$status = 0

test-tiers: $(TIERS:%=test-tier-%)

test-default: $(VENV)/.installed
	$(RUN_SUITE) default --workers $(WORKERS)

# The same suite against a build that lets the optimiser use every instruction
# of this machine: a contraction or reordering would show as a bit mismatch.
test-native: $(NATIVE)/.installed $(VENV)/.installed
	PYTHONPATH=$(abspath $(NATIVE)) $(RUN_SUITE) native --workers $(WORKERS)

# Python itself is not instrumented, so the sanitizer runtime is preloaded; the
# interpreter's own allocations at exit are not leaks of ours.  A report ends
# the process, so pytest captures sys.stdout only and leaves the report visible.
# The AArch64 comparison builds its own unsanitized drivers, so it is left out.
test-sanitize: $(VENV)/.installed $(SANITIZE)/.installed
	GORVEL_SANITIZE=1 PYTHONPATH=$(abspath $(SANITIZE)) \
	LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libubsan.so)" \
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	$(RUN_SUITE) sanitize --workers $(WORKERS) --capture=sys --ignore=tests/module/test_aarch64.py

test-clang: $(VENV)/.installed
	@if tools/apt-install clang; then $(MAKE) --no-print-directory $(CLANG)/.installed && \
	  CXX=clang++ PYTHONPATH=$(abspath $(CLANG)) $(RUN_SUITE) clang --workers $(WORKERS); \
	else echo "test-clang skipped: clang++ is not installed and cannot be installed here"; fi

test-aarch64: $(VENV)/.installed
	@if tools/apt-install g++-aarch64-linux-gnu qemu-user; then \
	  GORVEL_AARCH64=required $(RUN_SUITE) aarch64 tests/module/test_aarch64.py; \
	else echo "test-aarch64 skipped: the cross compiler or qemu-user cannot be installed here"; fi

check-packages:
	@tools/apt-install $(CHECK_PACKAGES) || echo "some of $(CHECK_PACKAGES) cannot be installed: their checks will be skipped"

# The suite against a build whose batches all run on one tier (scalar: the
# plain loop), so that every tier is compared with the reference bit for bit.
test-tier-%: build/tier-%-site/.installed $(VENV)/.installed
	PYTHONPATH=$(abspath build/tier-$*-site) $(RUN_SUITE) tier-$* --workers $(WORKERS) -q

# A build whose polygons use the row-by-row loop only, for the bench.
POLY_PLAIN  := build/poly-plain-site

bench: $(VENV)/.bench $(TIERS:%=build/tier-%-site/.installed) $(POLY_PLAIN)/.installed
	$(PY) bench/bench.py
	$(PY) bench/polygon_coverage.py
	$(PY) bench/polygon_paths.py
	$(PY) bench/image.py
	$(PY) bench/pupils.py
	$(PY) bench/io.py
	$(PY) bench/masks.py
	$(PY) bench/calls.py
	$(PY) bench/regions.py
	$(PY) bench/region_records.py
	$(PY) bench/telescopes.py
	$(PY) bench/segment_ids.py
	$(PY) bench/hostile.py
	$(PY) bench/peers.py

$(VENV)/.bench: $(VENV)/.installed
	$(call install_extra,bench)
	touch $@

.PRECIOUS: build/tier-%-site/.installed
build/tier-%-site/.installed: $(VENV)/.created $(SOURCES)
	rm -rf build/tier-$*-site
	$(PY) -m pip install --quiet --no-deps --target build/tier-$*-site \
		-C cmake.define.GORVEL_TIER=$* -C build-dir=build/tier-$* .
	touch $@

$(POLY_PLAIN)/.installed: $(VENV)/.created $(SOURCES)
	rm -rf $(POLY_PLAIN)
	$(PY) -m pip install --quiet --no-deps --target $(POLY_PLAIN) \
		-C cmake.define.GORVEL_POLY_PLAIN=ON -C build-dir=build/poly-plain .
	touch $@

demo: $(VENV)/.demo
	$(PY) examples/pupils.py --out-dir docs
	$(PY) examples/gallery.py --out-dir docs
	$(PY) examples/catalogue.py --out-dir docs/catalogue

$(VENV)/.created:
	@test -n "$(PYTHON312)" || { echo "no Python 3.12: set PYTHON=/path/to/python3.12" >&2; exit 1; }
	$(PYTHON312) -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip
	touch $@

$(VENV)/.installed: $(VENV)/.created $(SOURCES)
	$(PY) -m pip install --quiet ".[test]"
	touch $@

# A fresh environment (-E) each time, so that -W sees every docstring's warnings.
docs: $(VENV)/.docs
	$(PY) -m sphinx -E -W --keep-going -q -b html docs build/docs

$(VENV)/.docs: $(VENV)/.installed
	$(call install_extra,docs)
	touch $@

$(VENV)/.demo: $(VENV)/.installed
	$(call install_extra,demo)
	touch $@

$(NATIVE)/.installed: $(VENV)/.created $(SOURCES)
	rm -rf $(NATIVE)
	$(PY) -m pip install --quiet --no-deps --target $(NATIVE) \
		-C cmake.define.GORVEL_NATIVE=ON -C build-dir=build/native .
	touch $@

$(SANITIZE)/.installed: $(VENV)/.created $(SOURCES)
	rm -rf $(SANITIZE)
	$(PY) -m pip install --quiet --no-deps --target $(SANITIZE) -C cmake.build-type=RelWithDebInfo \
		-C "cmake.define.CMAKE_CXX_FLAGS=$(SAN_FLAGS)" -C "cmake.define.CMAKE_MODULE_LINKER_FLAGS=$(SAN_FLAGS)" \
		-C build-dir=build/sanitize .
	touch $@

$(CLANG)/.installed: $(VENV)/.created $(SOURCES)
	rm -rf $(CLANG)
	CXX=clang++ $(PY) -m pip install --quiet --no-deps --target $(CLANG) -C build-dir=build/clang .
	touch $@

clean:
	rm -rf build $(VENV) .pytest_cache
