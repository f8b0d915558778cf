import { describe, expect, test, vi } from 'vitest';
import { createFitSender } from '../src/shell/surfaces/fit_sender';
import { settle } from './fake_bridge';

// A native side whose replies the test releases one by one.
function heldNative() {
  const sent: number[] = [];
  const replies: { resolve: () => void; reject: (e: unknown) => void }[] = [];
  const send = (height: number) => {
    sent.push(height);
    return new Promise<void>((resolve, reject) => replies.push({ resolve, reject }));
  };
  return { sent, replies, send };
}

describe('fit sender', () => {
  test('heights measured while a fit is on its way wait for it, and only the latest goes', async () => {
    const native = heldNative();
    const sender = createFitSender(native.send, () => {});
    // Measured before the view had its width, then twice after it reflowed.
    sender.offer(269);
    sender.offer(140);
    sender.offer(125);
    expect(native.sent).toEqual([269]);
    native.replies[0]!.resolve();
    await settle();
    expect(native.sent).toEqual([269, 125]);
    native.replies[1]!.resolve();
    await settle();
    sender.offer(125);
    expect(native.sent).toEqual([269, 125]);
  });

  test.each([
    ['the height on its way', [200, 300, 200], [200]],
    ['the height the native side took', [200, 'ok', 200], [200]],
    ['a new height after the reply', [200, 'ok', 210], [200, 210]],
  ] as const)('nothing is sent again for %s', async (_, steps, expected) => {
    const native = heldNative();
    const sender = createFitSender(native.send, () => {});
    for (const step of steps) {
      if (step === 'ok') {
        native.replies.at(-1)!.resolve();
        await settle();
      } else sender.offer(step);
    }
    native.replies.at(-1)?.resolve();
    await settle();
    expect(native.sent).toEqual(expected);
  });

  test('a refused fit is reported and the same height may go again', async () => {
    const native = heldNative();
    const onError = vi.fn();
    const sender = createFitSender(native.send, onError);
    sender.offer(180);
    native.replies[0]!.reject('Invalid panel height');
    await settle();
    expect(onError).toHaveBeenCalledWith('Invalid panel height');
    sender.offer(180);
    expect(native.sent).toEqual([180, 180]);
  });
});
