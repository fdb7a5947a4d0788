// The npm packages of the tests come from the page's own install (tools/host/dashboard/web,
// `npm ci` by scripts/setup or the build), so that there is one lock file.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../../tools/host/dashboard/web/package.json'));

export const { chromium } = require('playwright-core');
export const WebSocket = require('ws');
