// Which source a scan is read from. In the desktop, a path of a format the native readers take
// opens a native session; a declined or failed native open, and ply and pcd paths, go to the
// page's decoder over the lazily read file; a file picked or dropped in the page is decoded in a
// worker. A declined open of a very large file is not retried in the page: its text is the error.

import { asciiSource } from './ascii';
import { lasSource } from './las';
import { e57Source } from './e57';
import { plyPcdSource } from './ply_pcd';
import { nativeSessionSource, withoutFallbackPrefix, type ScanCommands } from './native_session';
import type { BlobLike, PointCloudSource, ScanFormat, ScanHeader, Vec3d } from './types';

export const NATIVE_SESSION_FORMATS: readonly ScanFormat[] = ['las', 'laz', 'e57', 'pts', 'xyz'];
/** Above this, a failed native open is not retried with the page's decoder. */
export const PAGE_FALLBACK_MAX_BYTES = 1.5 * 1024 ** 3;

export type SourceKind = 'native' | 'page' | 'worker';

export interface ScanInput {
  format: ScanFormat;
  label: string;
  /** The desktop path, when the scan was opened from one. */
  path?: string;
  /** The picked or dropped file. */
  file?: BlobLike;
}

export function sourceKindFor(input: ScanInput, inDesktop: boolean): SourceKind {
  if (input.path !== undefined && inDesktop && NATIVE_SESSION_FORMATS.includes(input.format))
    return 'native';
  if (input.path !== undefined) return 'page';
  return 'worker';
}

export type Params = { stride: number; originOffset: Vec3d };

/** The page decoder of a format, over any blob. */
export function pageDecoder(
  format: ScanFormat,
  blob: BlobLike,
  label: string,
  p: Params,
): PointCloudSource {
  switch (format) {
    case 'las':
      return lasSource({ blob, label, ...p });
    case 'laz':
      return lasSource({ blob, label, laz: true, ...p });
    case 'pts':
    case 'xyz':
      return asciiSource({ blob, label, format, ...p });
    case 'e57':
      return e57Source({ blob, label, ...p });
    case 'ply':
    case 'pcd':
      return plyPcdSource({ blob, label, format, ...p });
    default:
      throw new Error(
        `Point clouds in ${String(format).toUpperCase()} cannot be read in this page yet`,
      );
  }
}

/**
 * A source that tries the native session first and, when its open fails, goes on with the page
 * decoder over `lazyFile` (which is only asked for then), warning with the label and message.
 */
export function nativeWithFallback(
  commands: ScanCommands,
  input: ScanInput & { path: string },
  lazyFile: () => Promise<BlobLike>,
  p: Params,
  warn: (text: string) => void,
  makePage: (blob: BlobLike, p: Params) => PointCloudSource = (blob, q) =>
    pageDecoder(input.format, blob, input.label, q),
): PointCloudSource {
  let inner: PointCloudSource = nativeSessionSource(commands, { ...input, ...p });
  let params = p;
  let fellBack = false;
  const fallBack = async (err: unknown): Promise<ScanHeader> => {
    const message = withoutFallbackPrefix(err instanceof Error ? err.message : String(err));
    const blob = await lazyFile();
    if (blob.size > PAGE_FALLBACK_MAX_BYTES) throw new Error(message);
    warn(`[scan] ${input.label}: native open failed, reading it in the page: ${message}`);
    fellBack = true;
    inner = makePage(blob, params);
    return inner.open();
  };
  return {
    open: () => inner.open().catch(fallBack),
    reopen: async (o) => {
      params = o;
      if (fellBack) {
        await inner.close();
        const blob = await lazyFile();
        inner = makePage(blob, o);
        return inner.open();
      }
      return inner.reopen!(o);
    },
    next: (n) => inner.next(n),
    close: () => inner.close(),
  };
}
