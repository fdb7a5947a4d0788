// The npm packages of the tests come from the page's own install in the build tree
// (TESMORA_NPM_DIR, which CTest sets; by default that of build/default), so that there is one
// lock file.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const npmDir = process.env.TESMORA_NPM_DIR || join(here, '../../build/default/rig/dashboard/npm');
const require = createRequire(join(npmDir, 'package.json'));

export const { chromium } = require('playwright-core');
export const WebSocket = require('ws');
