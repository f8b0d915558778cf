// The commands whose bodies still stand in for later work, read from the generated command
// table (`standIn` names the work that replaces each). A visible control never calls one: it is
// hidden until its command is built, so the program shows no button that cannot work.

import { COMMANDS, type CommandName } from './command_list';

const LATER = new Map<string, string>(
  COMMANDS.flatMap((c) => ('standIn' in c ? [[c.name, c.standIn] as [string, string]] : [])),
);

// Commands a test treats as built, to exercise the controls that a later build shows.
const treatedAsBuilt = new Set<string>();

/** The later work that replaces `cmd`'s standing-in body; null for a built command. */
export function standInOf(cmd: string): string | null {
  if (treatedAsBuilt.has(cmd)) return null;
  return LATER.get(cmd) ?? null;
}

/** Whether every one of `cmds` is built, so that a control calling them may be shown. */
export function commandsBuilt(...cmds: CommandName[]): boolean {
  return cmds.every((c) => standInOf(c) === null);
}

/** Every standing-in command of the table, whatever a test treats as built. */
export function standingInCommands(): ReadonlyMap<string, string> {
  return LATER;
}

/**
 * Treats `cmds` as built until the returned function is called: for the tests of the controls
 * that the commands' later work shows.
 */
export function treatAsBuilt(cmds: readonly CommandName[]): () => void {
  for (const c of cmds) treatedAsBuilt.add(c);
  return () => {
    for (const c of cmds) treatedAsBuilt.delete(c);
  };
}
