// Saving a file produced in the page to a place the user picks. Up to the single-call limit the
// bytes cross in one raw-body call; above it they cross in fixed chunks, one awaited after the
// other, so neither side ever holds a second whole copy. Bytes are never JSON-encoded.

import { hasBridge, invoke, invokeRaw } from './ipc';

export const SINGLE_CALL_LIMIT = 64 * 1024 * 1024;
export const CHUNK_SIZE = 8 * 1024 * 1024;

// The shell cannot send shared memory, so such views are copied into a private buffer first.
function sendable(view: Uint8Array): Uint8Array {
  const shared =
    typeof SharedArrayBuffer !== 'undefined' && view.buffer instanceof SharedArrayBuffer;
  return shared ? view.slice() : view;
}

function asHandle(reply: unknown): number | null {
  if (reply === null || reply === undefined) return null;
  if (typeof reply === 'number' && Number.isInteger(reply) && reply >= 0) return reply;
  throw new Error(`unexpected save handle ${String(reply)}`);
}

function asPath(reply: unknown): string | null {
  return reply === null || reply === undefined ? null : String(reply);
}

async function saveChunked(bytes: Uint8Array, fileName: string): Promise<string | null> {
  const handle = asHandle(await invoke('save_to_downloads_begin', { filename: fileName }));
  if (handle === null) return null;
  const headers = { 'x-handle': String(handle) };
  try {
    for (let offset = 0; offset < bytes.byteLength; offset += CHUNK_SIZE) {
      const chunk = bytes.subarray(offset, Math.min(offset + CHUNK_SIZE, bytes.byteLength));
      await invokeRaw('save_to_downloads_write', sendable(chunk), headers);
    }
    return asPath(await invoke('save_to_downloads_finish', { handle }));
  } catch (err) {
    // Ending the save removes its temporary file, so no partial file is left at the target.
    await invoke('save_to_downloads_abort', { handle }).catch(() => undefined);
    throw err;
  }
}

// Outside the desktop the browser's own download does the job.
function browserDownload(bytes: Uint8Array, fileName: string, mime: string): string {
  const blob = new Blob([bytes.slice()], { type: mime || 'application/octet-stream' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  a.rel = 'noopener';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
  return fileName;
}

/**
 * Saves bytes under a suggested file name. Resolves with the saved path, or null when the user
 * cancelled the dialog; rejects with the command's error text. The MIME type only matters for
 * the browser's download.
 */
export async function saveBytes(
  bytes: Uint8Array,
  fileName: string,
  mime: string,
): Promise<string | null> {
  if (!hasBridge()) return browserDownload(bytes, fileName, mime);
  if (bytes.byteLength > SINGLE_CALL_LIMIT) return saveChunked(bytes, fileName);
  const reply = await invokeRaw('save_to_downloads', sendable(bytes), {
    'x-filename': encodeURIComponent(fileName),
  });
  return asPath(reply);
}

/** Saves text as UTF-8. CSV writers put U+FEFF in front themselves. */
export function saveText(text: string, fileName: string, mime: string): Promise<string | null> {
  return saveBytes(new TextEncoder().encode(text), fileName, mime);
}
