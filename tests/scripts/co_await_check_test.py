#!/usr/bin/env python3
"""tools/check_co_await_temporaries.py on a small source: each co_await that
builds a temporary is named with its line, the named forms pass, and
comments and strings are not code."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SOURCE = os.environ.get("QV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(SOURCE, "tools", "check_co_await_temporaries.py")

FIXTURE = textwrap.dedent(
    """\
    Task<void> f() {
      co_await find(Links{.store = store});              // 2 braced
      co_await run([store] { return 1; });                // 3 lambda
      co_await save(project_links(*links));               // 4 call's result
      auto x = co_await pool.run(
          [&] { return 2; }, 5s);                         // 5 lambda, a line on
      if (!co_await sleep_for(next - now(), stop)) {}     // 7 operator
      co_await stop_all(LockedCues::stop, {});            // 8 empty braces
      co_await eval(std::string(kScript), stop);          // 9 constructed
      co_await with_timeout(1s, [&](auto s) { return rx.recv(s); }, stop);  // 10
      co_await std::move(going);
      auto y = co_await rx.recv(stop);
      co_await open(context.host, std::move(request), -1, "text", 'c', nullptr);
      co_await a->b.c(*d, e[i], this, true, 0.5, ns::k);
      co_await asio::this_coro::executor;
      // co_await f(Links{});  a comment
      log("co_await f(Links{})");
      co_return co_await page->scroll_size(state->node, stop) + g(h());
    }
    """
)


class CoAwaitCheck(unittest.TestCase):
    def run_check(self, text):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "fixture.cpp")
            with open(path, "w") as f:
                f.write(text)
            done = subprocess.run([sys.executable, CHECK, folder], capture_output=True, text=True)
        return done.returncode, done.stdout

    def test_each_temporary_is_named_by_line_and_the_named_forms_pass(self):
        code, out = self.run_check(FIXTURE)
        self.assertEqual(code, 1, out)
        lines = [int(l.split(":")[1]) for l in out.splitlines() if "fixture.cpp:" in l]
        self.assertEqual(lines, [2, 3, 4, 5, 7, 8, 9, 10], out)
        self.assertIn("fixture.cpp:2: co_await of a braced value", out)
        self.assertIn("fixture.cpp:3: co_await of a lambda", out)
        self.assertIn("fixture.cpp:4: co_await of a temporary argument (project_links", out)
        self.assertIn("8 co_await(s) build a temporary", out)

    def test_a_clean_source_passes_silently(self):
        code, out = self.run_check("Task<void> f() {\n  auto going = f(Links{});\n"
                                   "  co_await std::move(going);\n}\n")
        self.assertEqual((code, out), (0, ""))


if __name__ == "__main__":
    unittest.main()
