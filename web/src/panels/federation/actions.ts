// Saving the open models as a federation setup and opening one, through the desktop. What the
// actions need of the page (the mirrored model list, the dialogs, the hub key of the last save,
// the commands and the notices) comes in as `FederationHost`, so the rules here run without a
// desktop.

import { tf } from '../../translations';
import {
  buildFederationSetup,
  proposedSetupPath,
  type FederationSetup,
  type SetupSource,
} from './setup';

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string };

export interface SavedSetup {
  path: string;
  models: number;
}

export interface FederationHost {
  /** The open models in scene order, as the setup records them. */
  models(): readonly SetupSource[];
  /** The save dialog ("Quovix federation", extension json); null when cancelled. */
  chooseSavePath(proposed: string): Promise<string | null>;
  /** The open dialog for a setup; null when cancelled. */
  chooseSetupFile(): Promise<string | null>;
  /** Hub key "federation.setupFile". */
  lastSavedPath(): string | null;
  rememberSavedPath(path: string): void;
  /** `federation_write` {path, setup}. */
  write(path: string, setup: FederationSetup): Promise<Outcome<SavedSetup>>;
  /** `native_open_paths` {paths: [path], add: false}. */
  open(path: string): Promise<Outcome<void>>;
  notice(text: string): void;
}

function fileName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? path : path.slice(cut + 1);
}

export function savedNotice(saved: SavedSetup): string {
  return tf(saved.models === 1 ? 'federation.savedOne' : 'federation.savedMany', {
    file: fileName(saved.path),
    count: saved.models,
  });
}

/**
 * Saves the open models; nothing happens without any, or when the dialog is cancelled. The
 * outcome is what the user is told: a failed write is never reported as saved.
 */
export async function saveFederationSetup(
  host: FederationHost,
): Promise<Outcome<SavedSetup> | null> {
  const models = host.models();
  if (models.length === 0) return null;
  const target = await host.chooseSavePath(
    proposedSetupPath(host.lastSavedPath(), models[0]?.path ?? null),
  );
  if (target === null) return null;
  let outcome: Outcome<SavedSetup>;
  try {
    outcome = await host.write(target, buildFederationSetup(models));
  } catch (err) {
    outcome = { ok: false, error: err instanceof Error ? err.message : String(err) };
  }
  if (outcome.ok) {
    host.rememberSavedPath(outcome.value.path);
    host.notice(savedNotice(outcome.value));
  } else {
    host.notice(tf('federation.notSaved', { error: outcome.error }));
  }
  return outcome;
}

/** Opens a setup by its path; the scene is replaced by the setup's models. */
export async function openFederationPath(
  host: FederationHost,
  path: string,
): Promise<Outcome<void>> {
  let outcome: Outcome<void>;
  try {
    outcome = await host.open(path);
  } catch (err) {
    outcome = { ok: false, error: err instanceof Error ? err.message : String(err) };
  }
  if (!outcome.ok) host.notice(tf('federation.notOpened', { error: outcome.error }));
  return outcome;
}

/** Asks for a setup file and opens it; null when the dialog is cancelled. */
export async function openFederationSetup(host: FederationHost): Promise<Outcome<void> | null> {
  const path = await host.chooseSetupFile();
  if (path === null) return null;
  return openFederationPath(host, path);
}
