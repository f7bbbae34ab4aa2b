import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { SHOTS, startHarness, type Harness } from './support/harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
  await mkdir(SHOTS, { recursive: true });
});
afterAll(async () => h?.close());

test('shots', async () => {
  for (const theme of ['light', 'dark']) {
    const page = await h.open({ config: { appearance: { theme } } as never, seed: true });
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(SHOTS, `home-${theme}.png`) });
    await page.click('[data-route=resources]');
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(SHOTS, `resources-${theme}.png`) });
    await page.click('[data-route=downloads]');
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(SHOTS, `downloads-${theme}.png`) });
    await page.click('[data-route=settings]');
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(SHOTS, `settings-${theme}.png`) });
    await page.close();
  }
  expect(1).toBe(1);
});
