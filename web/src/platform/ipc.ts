// The one typed client of the desktop's IPC bridge. The window shell injects the bridge into the
// top frame of the program's own pages before any script runs; in a plain browser it is absent,
// and nothing here may touch the desktop then: callers ask `hasBridge()` first, and a call made
// anyway rejects locally without reaching anything.

import { COMMANDS, type CommandName } from './command_list';

export interface IpcBridge {
  invoke(cmd: string, args?: unknown, headers?: Record<string, string>): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): () => void;
  /** The window shell's label of this web view ("main", "native-renderer-left", ...). */
  readonly label?: string;
}

declare global {
  interface Window {
    __QUOVIX_IPC__?: IpcBridge;
  }
}

type Spec = (typeof COMMANDS)[number];
// Never when the table does not know the name.
type SpecOf<C extends CommandName> = Extract<Spec, { readonly name: C }>;
type ParamOf<C extends CommandName> = SpecOf<C>['params'][number];

type Scalar<T> = T extends 'string'
  ? string
  : T extends 'bool'
    ? boolean
    : T extends 'u8' | 'u32' | 'u64' | 'usize' | 'i64' | 'f32' | 'f64'
      ? number
      : unknown;
type ValueOf<T> = T extends `list of ${infer E}`
  ? Scalar<E>[]
  : T extends `[${infer E}; 3]`
    ? [Scalar<E>, Scalar<E>, Scalar<E>]
    : Scalar<T>;

type RequiredArgs<C extends CommandName> = {
  [P in ParamOf<C> as P['optional'] extends true ? never : P['key']]: ValueOf<P['type']>;
};
type OptionalArgs<C extends CommandName> = {
  [P in ParamOf<C> as P['optional'] extends true ? P['key'] : never]?: ValueOf<P['type']> | null;
};

/** The argument object of a command: its keys typed from the generated table. */
export type ArgsOf<C extends CommandName> = [SpecOf<C>] extends [never]
  ? Record<string, unknown>
  : RequiredArgs<C> & OptionalArgs<C>;

type ReplyKind<C extends CommandName> = SpecOf<C>['reply'];
/** What a command's promise resolves with, from its reply kind. */
export type ReplyOf<C extends CommandName> = [SpecOf<C>] extends [never]
  ? unknown
  : ReplyKind<C> extends 'bytes'
    ? ArrayBuffer
    : ReplyKind<C> extends 'null'
      ? null
      : unknown;

type ArgsTuple<C extends CommandName> =
  Record<string, never> extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];

export class BridgeMissingError extends Error {
  constructor(cmd: string) {
    super(`desktop bridge is not available for ${cmd}`);
    this.name = 'BridgeMissingError';
  }
}

function bridge(): IpcBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__QUOVIX_IPC__;
}

/** This web view's label as the window shell named it; empty when the shell did not say. */
export function ownLabel(): string {
  const label: unknown = bridge()?.label;
  return typeof label === 'string' ? label : '';
}

/** True inside the desktop program, where the window shell has injected its bridge. */
export function hasBridge(): boolean {
  return bridge() !== undefined;
}

const known = new Set<string>(COMMANDS.map((c) => c.name));

/** True when the command table has this name. */
export function isKnownCommand(name: string): name is CommandName {
  return known.has(name);
}

/** Calls a command with its JSON arguments. Rejects with the command's error value. */
export function invoke<C extends CommandName>(cmd: C, ...args: ArgsTuple<C>): Promise<ReplyOf<C>> {
  const b = bridge();
  if (!b) return Promise.reject(new BridgeMissingError(cmd));
  return b.invoke(cmd, args[0] ?? {}) as Promise<ReplyOf<C>>;
}

/** Calls a raw-body command: the bytes are the whole request body, the headers go beside it. */
export function invokeRaw<C extends CommandName>(
  cmd: C,
  body: Uint8Array | ArrayBuffer,
  headers: Record<string, string>,
): Promise<ReplyOf<C>> {
  const b = bridge();
  if (!b) return Promise.reject(new BridgeMissingError(cmd));
  return b.invoke(cmd, body, headers) as Promise<ReplyOf<C>>;
}

/** Listens for a native event; returns the function that stops listening. */
export function listen(event: string, cb: (payload: unknown) => void): () => void {
  const b = bridge();
  if (!b) return () => {};
  return b.listen(event, cb);
}

/** The text a user reads for a rejected call: the program's errors are already English sentences. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}

// Window-shell operations. They are routed by the shell itself, beside the command table, so they
// are not part of the generated list.
const SHELL_OPEN_URL = 'shell_open_url';
const SHELL_CLOSE_WINDOW = 'shell_close_window';
const SHELL_WINDOW = 'shell_window';
const SHELL_OPEN_DIALOG = 'shell_open_dialog';
const SHELL_SAVE_DIALOG = 'shell_save_dialog';
const SHELL_SHOW_IN_FOLDER = 'shell_show_in_folder';

/** Opens an http or https URL in the user's default browser; the desktop refuses any other. */
export function openExternal(url: string): Promise<unknown> {
  const b = bridge();
  if (!b) return Promise.reject(new BridgeMissingError(SHELL_OPEN_URL));
  return b.invoke(SHELL_OPEN_URL, { url });
}

/** Opens the folder that holds an existing local file (never the file itself). */
export function showInFolder(path: string): Promise<unknown> {
  const b = bridge();
  if (!b) return Promise.reject(new BridgeMissingError(SHELL_SHOW_IN_FOLDER));
  return b.invoke(SHELL_SHOW_IN_FOLDER, { path });
}

/** Closes the window that holds this page. */
export function closeCurrentWindow(): Promise<unknown> {
  const b = bridge();
  if (!b) return Promise.reject(new BridgeMissingError(SHELL_CLOSE_WINDOW));
  return b.invoke(SHELL_CLOSE_WINDOW, {});
}

/** What a page may do to the top-level window that holds it. */
export type OwnWindowOp = 'set_title' | 'show' | 'hide' | 'focus';

/** Titles, shows, hides or focuses the top-level window that holds this page. */
export function ownWindow(op: OwnWindowOp, title?: string): Promise<unknown> {
  const b = bridge();
  if (!b) return Promise.reject(new BridgeMissingError(SHELL_WINDOW));
  return b.invoke(SHELL_WINDOW, title === undefined ? { op } : { op, title });
}

/** One entry of a file dialog's type chooser. */
export interface FileFilter {
  name: string;
  /** Extensions without the dot. */
  extensions: string[];
}

/**
 * Shows the native file-open dialog. Resolves with the chosen absolute paths, or null when the
 * user cancelled; the desktop records the paths as picked by the user, so they may be opened.
 */
export async function openFileDialog(opts: {
  title: string;
  multiple: boolean;
  filters: FileFilter[];
}): Promise<string[] | null> {
  const b = bridge();
  if (!b) throw new BridgeMissingError(SHELL_OPEN_DIALOG);
  const reply = await b.invoke(SHELL_OPEN_DIALOG, {
    title: opts.title,
    multiple: opts.multiple,
    filters: opts.filters,
  });
  if (!Array.isArray(reply)) return null;
  return reply.filter((p): p is string => typeof p === 'string' && p.length > 0);
}

/**
 * Shows the native file-save dialog, opened where `defaultPath` lies (a bare name: the download
 * folder) and proposing its file name; at most one filter with one extension. Resolves with the
 * chosen absolute path, or null when the user cancelled; the desktop records the path as picked
 * by the user, so the commands that write a chosen file may write there.
 */
export async function saveFileDialog(opts: {
  title: string;
  defaultPath: string;
  filters: FileFilter[];
}): Promise<string | null> {
  const b = bridge();
  if (!b) throw new BridgeMissingError(SHELL_SAVE_DIALOG);
  const reply = await b.invoke(SHELL_SAVE_DIALOG, {
    title: opts.title,
    defaultPath: opts.defaultPath,
    filters: opts.filters,
  });
  return typeof reply === 'string' && reply.length > 0 ? reply : null;
}
