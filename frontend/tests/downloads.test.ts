import { describe, expect, test } from 'vitest';
import {
  applyProgress, applyStatus, barFraction, canRetry, fractionDone, kindOf, taskErrorText, fromSnapshots, submitted, type Tasks,
} from '../src/lib/downloads';
import type { TaskSnapshot } from '../src/api/types';

const MOD = { kind: 'mod', title: '钢铁洪流', downurl: 'https://x/a.rwmod' } as const;
const progress = (task_id: string, downloaded: number, total: number, speed = 100) => ({ task_id, downloaded, total, speed });
const status = (task_id: string, s: TaskSnapshot['status'], error: string | null = null) => ({ task_id, status: s, error });

describe('a download built from its events', () => {
  test('a mod from submission to completion', () => {
    let t: Tasks = submitted([], 'mod_1', MOD);
    expect(t[0]).toMatchObject({ status: 'pending', downloaded: 0, origin: MOD });
    t = applyStatus(t, status('mod_1', 'downloading'));
    t = applyProgress(t, progress('mod_1', 400, 1000, 2048));
    expect(t[0]).toMatchObject({ status: 'downloading', downloaded: 400, total: 1000, speed: 2048 });
    expect(fractionDone(t[0])).toBe(0.4);
    t = applyStatus(t, status('mod_1', 'completed'));
    expect(t[0]).toMatchObject({ status: 'completed', downloaded: 1000, speed: 0, error: null, origin: MOD });
    expect(fractionDone(t[0])).toBe(1);
  });

  test('unknown size stays indeterminate until the end', () => {
    let t = applyProgress(submitted([], 'map_1', { ...MOD, kind: 'map' }), progress('map_1', 5000, 0));
    expect(fractionDone(t[0])).toBeNull();
    t = applyStatus(t, status('map_1', 'completed'));
    expect(fractionDone(t[0])).toBe(1);
    expect(t[0].downloaded).toBe(5000);
  });

  test('a report that arrives after the end changes nothing', () => {
    const t = applyStatus(applyProgress([], progress('mod_1', 10, 100)), status('mod_1', 'canceled', '用户取消'));
    expect(applyProgress(t, progress('mod_1', 90, 100))).toBe(t);
  });

  test('events for a task the page never saw create it', () => {
    const t = applyProgress([], progress('game_install', 1, 10));
    expect(t).toEqual([{ task_id: 'game_install', status: 'downloading', downloaded: 1, total: 10, speed: 100, error: null }]);
  });

  test('failure keeps the error and allows a retry with the same command', () => {
    let t = applyProgress(submitted([], 'mod_1', MOD), progress('mod_1', 600, 1000));
    t = applyStatus(t, status('mod_1', 'failed', '连接超时'));
    expect(t[0]).toMatchObject({ status: 'failed', error: '连接超时', speed: 0, downloaded: 600 });
    expect(canRetry(t[0])).toBe(true);
    // The retry is a new task: it starts from zero and clears the old error.
    t = applyStatus(t, status('mod_1', 'downloading'));
    expect(t[0]).toMatchObject({ status: 'downloading', downloaded: 0, total: 0, error: null, origin: MOD });
  });

  test('a second download attempt on the backup address keeps the bytes so far', () => {
    let t = applyProgress(applyStatus([], status('game_install', 'downloading')), progress('game_install', 300, 1000));
    t = applyStatus(t, status('game_install', 'downloading'));
    expect(t[0].downloaded).toBe(300);
    t = applyStatus(t, status('game_install', 'extracting'));
    expect(t[0]).toMatchObject({ status: 'extracting', speed: 0 });
  });

  test('submitting a running task again keeps its progress', () => {
    const t = applyProgress(submitted([], 'mod_1', MOD), progress('mod_1', 500, 1000));
    expect(submitted(t, 'mod_1', MOD)[0].downloaded).toBe(500);
  });

  test('malformed events are ignored', () => {
    const t = submitted([], 'mod_1', MOD);
    expect(applyStatus(t, status('mod_1', 'exploded' as never))).toBe(t);
    expect(applyStatus(t, { task_id: 7, status: 'failed', error: null } as never)).toBe(t);
    expect(applyProgress(t, progress('mod_1', -3, Number.NaN, Number.POSITIVE_INFINITY))[0]).toMatchObject({ downloaded: 0, total: 0, speed: 0 });
  });
});

describe('retry', () => {
  test.each([
    ['game archive, always known', 'game_install', 'failed', undefined, true],
    ['canceled mod with its command', 'mod_1', 'canceled', MOD, true],
    ['mod from an earlier run without its command', 'mod_1', 'failed', undefined, false],
    ['completed mod', 'mod_1', 'completed', MOD, false],
    ['running mod', 'mod_1', 'downloading', MOD, false],
  ] as const)('%s', (_name, task_id, s, origin, expected) => {
    const task = { task_id, status: s, downloaded: 0, total: 0, speed: 0, error: null, origin };
    expect(canRetry(task)).toBe(expected);
  });

  // Either would fail the same way again.
  test.each([
    ['refused for its format', { error: 'REJECT:文件格式不符' }],
    ['refused when started again because it is there', { error: '连接超时', refused: '已存在：钢铁洪流' }],
  ])('none for a download %s', (_name, extra) => {
    const task = { task_id: 'mod_1', status: 'failed' as const, downloaded: 0, total: 0, speed: 0, origin: MOD, ...extra };
    expect(canRetry(task)).toBe(false);
  });
});

describe('names', () => {
  test('come from the snapshot and the events, and survive a retry', () => {
    let t = fromSnapshots([], [{ ...snapshot('mod_1', 'failed'), kind: 'mod', title: '钢铁洪流' }]);
    expect(t[0]).toMatchObject({ kind: 'mod', title: '钢铁洪流' });
    expect(kindOf(t[0])).toBe('mod');
    t = applyStatus(t, status('mod_1', 'downloading'));
    expect(t[0]).toMatchObject({ kind: 'mod', title: '钢铁洪流', downloaded: 0 });
    t = applyProgress([], { ...progress('map_9', 1, 2), kind: 'map', title: '冰岛' });
    expect(t[0]).toMatchObject({ kind: 'map', title: '冰岛' });
  });

  test('an ended task of unknown size has a still bar; a running one a moving bar', () => {
    const base = { task_id: 'mod_1', downloaded: 5, total: 0, speed: 0, error: null };
    expect(barFraction({ ...base, status: 'downloading' })).toBeNull();
    expect(barFraction({ ...base, status: 'extracting' })).toBeNull();
    expect(barFraction({ ...base, status: 'failed' })).toBe(0);
    expect(barFraction({ ...base, status: 'canceled' })).toBe(0);
    expect(barFraction({ ...base, status: 'completed' })).toBe(1);
  });
});

function snapshot(task_id: string, s: TaskSnapshot['status'], downloaded = 0): TaskSnapshot {
  return { task_id, status: s, downloaded, total: 100, progress: downloaded / 100, speed: 0, error: null, kind: '', title: '' };
}

describe('the list from get_downloads', () => {
  const snap = snapshot;

  test('takes the back end as the truth and keeps the origins the page knows', () => {
    const local = applyProgress(submitted([], 'mod_1', MOD), progress('mod_1', 10, 100));
    const t = fromSnapshots(local, [snap('game_install', 'completed', 100), snap('mod_1', 'downloading', 40)]);
    expect(t.map((x) => [x.task_id, x.status, x.downloaded])).toEqual([
      ['game_install', 'completed', 100],
      ['mod_1', 'downloading', 40],
    ]);
    expect(t[1].origin).toEqual(MOD);
  });

  test('keeps a task submitted a moment ago that the list does not show yet', () => {
    const t = fromSnapshots(submitted([], 'mod_2', MOD), [snap('game_install', 'failed')]);
    expect(t.map((x) => x.task_id)).toEqual(['game_install', 'mod_2']);
  });
});

test.each([
  ['REJECT:  文件格式不符 ', '文件格式不符'],
  ['连接超时', '连接超时'],
  ['下载被拒绝 REJECT: x', '下载被拒绝 REJECT: x'],
  [null, ''],
])('error %j reads %j', (raw, text) => expect(taskErrorText(raw)).toBe(text));

describe('when the page learned of a completion', () => {
  const snap = (task_id: string, s: TaskSnapshot['status']): TaskSnapshot => snapshot(task_id, s, 100);

  test('is stamped once per completion and dropped when the task runs again', () => {
    let t = applyStatus(submitted([], 'mod_1', MOD), status('mod_1', 'completed'), 5);
    expect(t[0].completedAt).toBe(5);
    // A repeated report or a fresh list keeps the first stamp.
    t = applyStatus(t, status('mod_1', 'completed'), 9);
    t = fromSnapshots(t, [snap('mod_1', 'completed')], 12);
    expect(t[0].completedAt).toBe(5);
    t = applyStatus(t, status('mod_1', 'pending'), 14);
    expect(t[0].completedAt).toBeUndefined();
    t = applyStatus(t, status('mod_1', 'completed'), 20);
    expect(t[0].completedAt).toBe(20);
  });

  test('a task that completed unseen counts from when the list was asked for', () => {
    const t = fromSnapshots(submitted([], 'mod_1', MOD), [snap('mod_1', 'completed'), snap('map_2', 'downloading')], 7);
    expect(t.map((x) => x.completedAt)).toEqual([7, undefined]);
  });
});
