#!/usr/bin/python3
"""The build variables follow the checkout at each build: cmake/build_variables.cmake run in a
scratch repository before and after a commit (and a tag) writes each time's revision, and
outside a checkout writes empty values.
Usage: build_variables_test.py <cmake executable>
"""

import os
import re
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "build_variables.cmake")


def git(repo, *args):
    env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.invalid",
               GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.invalid")
    return subprocess.run(["git", "-C", repo] + list(args), check=True, env=env,
                          capture_output=True, text=True).stdout.strip()


def generate(cmake, src, out):
    subprocess.run([cmake, "-DSOURCE_DIR=" + src, "-DOUT_CPP=" + out + "/b.cpp",
                    "-DOUT_TXT=" + out + "/b.txt", "-P", SCRIPT], check=True)
    with open(out + "/b.txt") as f:
        sha, built = f.read().split("\n")[:2]
    with open(out + "/b.cpp") as f:
        cpp = f.read()
    return sha, built, cpp


def main():
    cmake = sys.argv[1] if len(sys.argv) > 1 else "cmake"
    fails = []
    with tempfile.TemporaryDirectory() as work:
        repo, out = os.path.join(work, "repo"), os.path.join(work, "out")
        os.makedirs(repo)
        os.makedirs(out)
        git(repo, "init", "-q")
        git(repo, "commit", "-q", "--allow-empty", "-m", "one")
        first = git(repo, "rev-parse", "--short", "HEAD")
        sha, built, cpp = generate(cmake, repo, out)
        if sha != first:
            fails.append("first build: %r, not %r" % (sha, first))
        if not re.fullmatch(r"\d{4}-\d\d-\d\d_\d\d:\d\d:\d\d", built):
            fails.append("build time %r" % built)
        if 'GitSHA = "%s";' % first not in cpp:
            fails.append("generated source lacks the revision:\n" + cpp)
        git(repo, "commit", "-q", "--allow-empty", "-m", "two")
        git(repo, "tag", 'v1.0"x')
        second = git(repo, "rev-parse", "--short", "HEAD")
        sha, _, cpp = generate(cmake, repo, out)
        if sha != '%s (v1.0"x)' % second:
            fails.append("after a commit: %r, not %r" % (sha, second))
        if 'GitSHA = "%s (v1.0\\"x)";' % second not in cpp:
            fails.append("the tag's quote is not escaped:\n" + cpp)
        outside = os.path.join(work, "plain")
        os.makedirs(outside)
        sha, built, _ = generate(cmake, outside, out)
        if (sha, built) != ("", ""):
            fails.append("outside a checkout: %r %r" % (sha, built))
    for f in fails:
        print("FAIL " + f)
    print("ok" if not fails else "FAILED")
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
