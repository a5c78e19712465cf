// Opens a received order page in Chromium, checks that its tables show the typed values,
// presses "DataBase" and checks what a local stand-in for the vendor's order page receives.
//
//   node order_page.mjs PAGE.html EXPECTED.json
//
// EXPECTED.json: { "port": P, "path": "/home/eng/SetPLIX/plixsend.php",
//                  "visible": ["text shown in the tables", ...],
//                  "query": { "edacompanyname": "value as typed", ... } }
// The page's form must point at http://127.0.0.1:P + path. Exit status 0 when all checks pass.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const [pageFile, expectedFile] = process.argv.slice(2);
const expected = JSON.parse(readFileSync(expectedFile, 'utf8'));
const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); };

let received = null;
const server = createServer((request, response) => {
  const url = new URL(request.url, `http://127.0.0.1:${expected.port}`);
  // The browser also asks for /favicon.ico after loading the answer: only the order counts.
  if (url.pathname !== expected.path) {
    response.writeHead(404);
    response.end();
    return;
  }
  received = url;
  response.writeHead(200, { 'Content-Type': 'text/html' });
  response.end('<html><body>order received</body></html>');
});
await new Promise((resolve, reject) => {
  server.once('error', reject);
  server.listen(expected.port, '127.0.0.1', resolve);
});

const browser = await chromium.launch({
  executablePath: process.env.PLIX_CHROMIUM || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage();
  await page.goto(pathToFileURL(pageFile).href);
  const shown = await page.locator('table').first().innerText();
  for (const text of expected.visible) {
    check(shown.includes(text), `the tables do not show ${JSON.stringify(text)}`);
  }
  await Promise.all([
    page.waitForURL((url) => url.pathname === expected.path, { timeout: 15000 }),
    page.click("input[type=submit][value='DataBase']"),
  ]);
  check(received !== null, 'the order page received no request');
  if (received !== null) {
    check(received.pathname === expected.path, `request went to ${received.pathname}`);
    const names = [...received.searchParams.keys()];
    check(names.length === Object.keys(expected.query).length + 1,
          `expected ${Object.keys(expected.query).length + 1} values, got ${names.length}: ${names}`);
    check(received.searchParams.get('submit') === 'DataBase', 'submit=DataBase missing');
    for (const [name, value] of Object.entries(expected.query)) {
      // Every hidden value starts with two blanks and a line break, then the value as typed.
      const actual = received.searchParams.get(name);
      check(actual === `  \r\n${value}`,
            `${name}: expected ${JSON.stringify(value)}, got ${JSON.stringify(actual)}`);
    }
  }
} finally {
  await browser.close();
  server.close();
}
if (failures.length > 0) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log('order page checks passed');
