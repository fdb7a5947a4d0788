// Debian's Chromium, headless, driven by playwright-core (which downloads no browser).
import { chromium } from './packages.mjs';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// `extraArgs`: more of Chromium's switches (the tests map a foreign name to loopback).
export async function launchBrowser(extraArgs = []) {
  const profile = mkdtempSync(join(tmpdir(), 'tesmora-dashboard-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  args.push(...extraArgs);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.TESMORA_CHROMIUM || '/usr/bin/chromium',
    headless: true, args, viewport: { width: 1400, height: 1000 },
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
