#!/usr/bin/env bash
# Installs what the tests need and runs every test: the C++ unit tests
# (GoogleTest, through CTest) and the Python tests (pytest, with headless Chromium for
# the HTML report).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f /usr/include/gtest/gtest.h ]; then
  if [ "$(id -u)" = 0 ]; then apt-get update -qq && apt-get install -y -qq libgtest-dev; else sudo apt-get update -qq && sudo apt-get install -y -qq libgtest-dev; fi
fi
# The HTML report's browser test renders it in headless Chromium; it is skipped, saying
# so, where Chromium cannot be installed.
if ! command -v chromium >/dev/null 2>&1; then
  if [ "$(id -u)" = 0 ]; then apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq chromium; else sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq chromium; fi \
    || echo "chromium could not be installed: the browser test of the HTML report will be skipped"
fi
# Spark's tests need a Java runtime; they are skipped, saying so, where none can be installed.
if ! command -v java >/dev/null 2>&1; then
  if [ "$(id -u)" = 0 ]; then apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq default-jre-headless; else sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq default-jre-headless; fi \
    || echo "a Java runtime could not be installed: the Spark tests will be skipped"
fi
python -m pip install -q ".[test]"

cmake -S . -B build/tests -DCMAKE_BUILD_TYPE=Release -DOSTRA_BUILD_TESTS=ON -DOSTRA_BUILD_MODULE=OFF >/dev/null
cmake --build build/tests -j"$(nproc)"
ctest --test-dir build/tests --output-on-failure -j"$(nproc)"

# From a neutral directory, so the installed package is what gets imported.
(cd tests/python && python -m pytest -q -p no:cacheprovider .)
