# make test   set up .venv with Python 3.12, build and install gorvel, run the
#             tests against it, against a second build tuned with -march=native
#             and against one build per batch tier this CPU supports
# make test-sanitize  the suite against an AddressSanitizer + UBSan build
# make test-clang     the suite against a build made with clang++
# make test-aarch64   the geometry cross-built for AArch64, run under qemu-user
#                     and compared bit for bit with the same driver built here
# make fuzz   tools/fuzz.py over both surfaces (_gorvel's batch calls, gorvel's public API), FUZZ_CASES
#             cases each with fixed seeds, against the default build and the sanitizer build
# make bench  time the batch functions and the polygon fill against the plain
#             loop, numpy, skimage and matplotlib (bench/bench.py), the
#             masks on grids against cv2.fillPoly (bench/masks.py), and the
#             cost of small calls against the raw batch (bench/calls.py), and
#             an hcipy system on telescopes.elt() against hcipy's own ELT
#             supersampled 4x (bench/peers.py), the modes and fields of
#             VLT, JWST and ELT against their coverage (bench/modes.py), the
#             derivatives of region coverage against the coverage (bench/derivatives.py),
#             the pixels' centroids against the coverage (bench/centroids.py),
#             the values, gradients, a registration fit and jax.grad's
#             speed against dLux's soft-edged apertures (bench/against_dlux.py),
#             and the far field of a 4096^2 pupil by the engine's matrix
#             transform against the padded FFT and hcipy's MFT (bench/farfield.py),
#             and ELT's field with random piston, tip and tilt and its PSF
#             against hcipy's and poppy's segmented mirrors (bench/segmented_fields.py)
# make docs   the user guide and the API reference into build/docs (Sphinx, -W)
# make demo   render the example pupils and their PSFs to docs/ (the pictures of the README, docs/examples.rst
#             and docs/catalogue.rst)
# make dist   an sdist and a wheel per installed Python (3.10 to 3.14) into dist/
# make test-dist      a wheel installed where no compiler is, and the sdist
#                     built and installed, each with a smoke test
# make test-python3.X the default suite on CPython 3.X (CI: 3.11 and 3.13)
#
# PYTHON=/path/to/python3.x chooses the interpreter (3.10 or later); by default
# a 3.12 is found on PATH or among pyenv's installed versions.

# find-python checks that a given PYTHON is a supported CPython.
PYTHON_FOUND := $(shell PYTHON="$(PYTHON)" tools/find-python)
PYVER := $(if $(PYTHON_FOUND),$(shell "$(PYTHON_FOUND)" -c 'import sys; print("%d.%d" % sys.version_info[:2])'))
# 3.12, the one interpreter _gorvel is built for, has .venv and build/; any
# other its own venv, builds and suite names, so that the suites of several
# interpreters run side by side and none clobbers another's.
ifeq ($(filter-out 3.12,$(PYVER)),)
VENV   := .venv
BUILD  := build
TAG    :=
else
VENV   := build/venv-$(PYVER)
BUILD  := build/py$(PYVER)
TAG    := -py$(PYVER)
endif
PY     := $(VENV)/bin/python
NATIVE := $(BUILD)/native-site
SANITIZE := $(BUILD)/sanitize-site
CLANG  := $(BUILD)/clang-site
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
install_extra = mkdir -p $(BUILD) && $(PY) tools/extra-requirements $(1) > $(BUILD)/$(1)-requirements.txt && \
	$(PY) -m pip install --quiet -r $(BUILD)/$(1)-requirements.txt

SOURCES := CMakeLists.txt pyproject.toml $(shell find src python -type f -not -name '*.pyc')

.PHONY: docs
.PHONY: fuzz test test-default test-native test-tiers test-sanitize test-clang test-aarch64 check-packages bench demo clean
.PHONY: dist test-dist

# The suites and their builds are independent: they run side by side, each
# suite spread over its share of the cores (tools/run-suite), and each one's
# output is printed whole when it ends; then one summary line per build.
# `make test` fails if any build or suite fails (the others still run).
SUITES  := default native $(TIERS:%=tier-%)
NPROC   := $(shell nproc 2>/dev/null || echo 2)
WORKERS ?= $(shell echo $$(( ($(NPROC) + $(words $(SUITES)) - 1) / $(words $(SUITES)) )))
RUN_SUITE = $(PY) tools/run-suite
# The suites' result names: another interpreter's carry its version.
RESULTS := $(SUITES:%=%$(TAG))
# Every suite this make may run side by side (tools/run-suite spreads them
# over the tests); a make that another one started keeps its starter's list.
export GORVEL_SUITES ?= $(RESULTS) sanitize clang $(OTHER_PYTHONS:%=default-py%)
# Each suite of SUITES must have written its line; other suites of the run
# (ALSO) print theirs where they ran (clang and AArch64 may be skipped).
summary = echo "-- one line per build --"; ok=0; for s in $(RESULTS); do \
	  cat build/test-results/$$s.txt 2>/dev/null || { echo "$$s  FAILED  no result: its build failed (see above)"; ok=1; }; \
	  grep -q " ok " build/test-results/$$s.txt 2>/dev/null || ok=1; done; \
	  for f in build/test-results/*.txt; do case " $(RESULTS) " in *" $$(basename $$f .txt) "*) ;; *) cat $$f;; esac; done; \
	  test $$ok = 0

# CI adds its other checks to the same run, side by side with the suites:
#   make test ALSO="docs test-sanitize test-clang test-aarch64 test-python3.11 test-python3.13 test-dist"
ALSO ?=
# The interpreters besides 3.12 that CI runs the default suite on.
OTHER_PYTHONS := 3.11 3.13
test: $(VENV)/.created
	@mkdir -p build/test-results && rm -f build/test-results/*.txt
	@$(MAKE) --no-print-directory -k -j$(words $(SUITES) $(ALSO)) --output-sync=target $(SUITES:%=test-%) $(ALSO); \
	  status=$$?; $(summary) && test $$status = 0

test-tiers: $(TIERS:%=test-tier-%)

test-default: $(VENV)/.installed
	$(RUN_SUITE) default$(TAG) --workers $(WORKERS)

# The default suite on another interpreter, with its own venv and build
# (_gorvel is not built there: the engine runs the records).
test-python%:
	@py=$$(tools/find-python $*) && $(MAKE) --no-print-directory PYTHON=$$py test-default

# The same suite against a build that lets the optimiser use every instruction
# of this machine: a contraction or reordering would show as a bit mismatch.
test-native: $(NATIVE)/.installed $(VENV)/.installed
	PYTHONPATH=$(abspath $(NATIVE)) $(RUN_SUITE) native$(TAG) --workers $(WORKERS)

# Python itself is not instrumented, so the sanitizer runtime is preloaded; the
# interpreter's own allocations at exit are not leaks of ours.  A report ends
# the process, so pytest captures sys.stdout only and leaves the report visible.
# The AArch64 comparison builds its own unsanitized drivers, so it is left out.
SANITIZE_RUN = GORVEL_SANITIZE=1 PYTHONPATH=$(abspath $(SANITIZE)) \
	LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libubsan.so)" \
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1$(1) UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
test-sanitize: $(VENV)/.installed $(SANITIZE)/.installed
	$(call SANITIZE_RUN) \
	$(RUN_SUITE) sanitize$(TAG) --workers $(WORKERS) --capture=sys --ignore=tests/module/test_aarch64.py

# Each surface with its own seed, in both builds; a failing case is printed as Python source.  Under the
# sanitizer an allocation beyond 3 GiB returns null (numpy's MemoryError, as the address-space limit
# gives the default build's workers) instead of ending the worker with a report.
FUZZ_CASES ?= 40000
FUZZ = $(PY) tools/fuzz.py --cases $(FUZZ_CASES)
fuzz: $(VENV)/.installed $(SANITIZE)/.installed
	@status=0; \
	$(FUZZ) --surface raw --seed 1 || status=1; \
	$(FUZZ) --surface package --seed 2 || status=1; \
	$(call SANITIZE_RUN,:allocator_may_return_null=1:max_allocation_size_mb=3072) $(FUZZ) --surface raw --seed 1 || status=1; \
	$(call SANITIZE_RUN,:allocator_may_return_null=1:max_allocation_size_mb=3072) $(FUZZ) --surface package --seed 2 || status=1; \
	test $$status = 0

test-clang: $(VENV)/.installed
	@if tools/apt-install clang; then $(MAKE) --no-print-directory $(CLANG)/.installed && \
	  CXX=clang++ PYTHONPATH=$(abspath $(CLANG)) $(RUN_SUITE) clang$(TAG) --workers $(WORKERS); \
	else echo "test-clang skipped: clang++ is not installed and cannot be installed here"; fi

test-aarch64: $(VENV)/.installed
	@if tools/apt-install g++-aarch64-linux-gnu qemu-user; then \
	  GORVEL_AARCH64=required $(RUN_SUITE) aarch64$(TAG) tests/module/test_aarch64.py; \
	else echo "test-aarch64 skipped: the cross compiler or qemu-user cannot be installed here"; fi

check-packages:
	@tools/apt-install $(CHECK_PACKAGES) || echo "some of $(CHECK_PACKAGES) cannot be installed: their checks will be skipped"

# The suite against a build whose batches all run on one tier (scalar: the
# plain loop), so that every tier is compared with the reference bit for bit.
test-tier-%: $(BUILD)/tier-%-site/.installed $(VENV)/.installed
	PYTHONPATH=$(abspath $(BUILD)/tier-$*-site) $(RUN_SUITE) tier-$*$(TAG) --workers $(WORKERS) -q

# A build whose polygons use the row-by-row loop only, for the bench.
POLY_PLAIN  := $(BUILD)/poly-plain-site

bench: $(VENV)/.bench $(TIERS:%=$(BUILD)/tier-%-site/.installed) $(POLY_PLAIN)/.installed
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
	$(PY) bench/derivatives.py
	$(PY) bench/centroids.py
	$(PY) bench/telescopes.py
	$(PY) bench/segment_ids.py
	$(PY) bench/modes.py
	$(PY) bench/hostile.py
	$(PY) bench/peers.py
	$(PY) bench/against_dlux.py
	$(PY) bench/farfield.py
	$(PY) bench/segmented_fields.py

$(VENV)/.bench: $(VENV)/.installed
	$(call install_extra,bench)
	touch $@

.PRECIOUS: $(BUILD)/tier-%-site/.installed
$(BUILD)/tier-%-site/.installed: $(VENV)/.created $(SOURCES)
	rm -rf $(BUILD)/tier-$*-site
	$(PY) -m pip install --quiet --no-deps --target $(BUILD)/tier-$*-site \
		-C cmake.define.GORVEL_TIER=$* -C build-dir=$(BUILD)/tier-$* .
	touch $@

$(POLY_PLAIN)/.installed: $(VENV)/.created $(SOURCES)
	rm -rf $(POLY_PLAIN)
	$(PY) -m pip install --quiet --no-deps --target $(POLY_PLAIN) \
		-C cmake.define.GORVEL_POLY_PLAIN=ON -C build-dir=$(BUILD)/poly-plain .
	touch $@

demo: $(VENV)/.demo
	$(PY) examples/pupils.py --out-dir docs
	$(PY) examples/gallery.py --out-dir docs
	$(PY) examples/catalogue.py --out-dir docs/catalogue

$(VENV)/.created:
	@test -n "$(PYTHON_FOUND)" || { echo "no Python to build with: set PYTHON=/path/to/python3.x (3.10 or later)" >&2; exit 1; }
	$(PYTHON_FOUND) -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip 'tomli; python_version < "3.11"'
	touch $@

# The test extra's requirements once (again when pyproject.toml changes), the
# package itself whenever a source changes.
$(VENV)/.test: $(VENV)/.created pyproject.toml
	$(call install_extra,test)
	touch $@

$(VENV)/.installed: $(VENV)/.test $(SOURCES)
	$(PY) -m pip install --quiet .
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
		-C cmake.define.GORVEL_NATIVE=ON -C build-dir=$(BUILD)/native .
	touch $@

$(SANITIZE)/.installed: $(VENV)/.created $(SOURCES)
	rm -rf $(SANITIZE)
	$(PY) -m pip install --quiet --no-deps --target $(SANITIZE) -C cmake.build-type=RelWithDebInfo \
		-C "cmake.define.CMAKE_CXX_FLAGS=$(SAN_FLAGS)" -C "cmake.define.CMAKE_MODULE_LINKER_FLAGS=$(SAN_FLAGS)" \
		-C build-dir=$(BUILD)/sanitize .
	touch $@

$(CLANG)/.installed: $(VENV)/.created $(SOURCES)
	rm -rf $(CLANG)
	CXX=clang++ $(PY) -m pip install --quiet --no-deps --target $(CLANG) -C build-dir=$(BUILD)/clang .
	touch $@

# The sdist and one wheel per supported CPython installed here (tools/make-dist),
# each installed where no compiler is and checked against this build's image
# hashes (tools/test-dist).
dist:
	tools/make-dist

# CI's test-dist builds the wheels of the interpreters it runs the suite on,
# on half the CPUs: the suites of make test run beside it.
DIST_PYTHONS ?= 3.11 3.12 3.13
test-dist: $(VENV)/.installed
	@mkdir -p build && CMAKE_BUILD_PARALLEL_LEVEL=$${CMAKE_BUILD_PARALLEL_LEVEL:-$$(( ($(NPROC) + 1) / 2 ))} \
	  tools/make-dist $(DIST_PYTHONS) > build/make-dist.log 2>&1 || { cat build/make-dist.log; exit 1; }
	@tools/test-dist $(PY)

clean:
	rm -rf build .venv dist .pytest_cache
