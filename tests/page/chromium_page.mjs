// Runs `steps(page, context)` in a page of headless Chromium with a fresh
// profile, removed afterwards. A failed step prints its reason on stderr and
// sets exit status 1; page errors are printed as they happen.
//
//   await withPage({hasTouch: true}, async (page, context) => { ... });
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {chromium} from 'playwright-core';

export async function withPage(options, steps) {
  const profile = mkdtempSync(join(tmpdir(), 'qv-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      viewport: {width: 640, height: 400},
      ...options,
      args: [
        '--no-sandbox', '--disable-gpu', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
      ],
    });
    const page = context.pages()[0] ?? await context.newPage();
    page.on('pageerror', (e) => console.error('page error:', e.message));
    await steps(page, context);
  } catch (e) {
    console.error(e.message);
    process.exitCode = 1;
  } finally {
    await context?.close();
    rmSync(profile, {recursive: true, force: true});
  }
}
