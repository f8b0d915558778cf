// The snippets that register quovix-cli with an assistant. They are pasted into a shell or a
// JSON settings file, so a path is quoted for exactly that place: a folder named with "$(…)" or
// backticks must not run anything when the line is pasted.

export interface Snippet {
  titleKey: string;
  hintKey: string | null;
  text: string;
}

/** POSIX single quotes, with each ' written as '\'' ; plain words stay bare. */
export function shellQuote(word: string): string {
  if (/^[A-Za-z0-9_@%+=:,./-]+$/.test(word)) return word;
  return `'${word.replace(/'/g, `'\\''`)}'`;
}

/** The four snippets for a command (its program first), or none without one. */
export function assistantSnippets(command: readonly string[] | null): Snippet[] {
  if (command === null || command.length === 0) return [];
  const words = [...command, 'mcp'];
  const line = words.map(shellQuote).join(' ');
  const json = JSON.stringify(
    { mcpServers: { quovix: { command: command[0], args: [...command.slice(1), 'mcp'] } } },
    null,
    2,
  );
  return [
    {
      titleKey: 'ai.claudeCode',
      hintKey: 'ai.claudeCodeHint',
      text: `claude mcp add quovix -- ${line}`,
    },
    { titleKey: 'ai.desktopApps', hintKey: 'ai.desktopAppsHint', text: json },
    { titleKey: 'ai.codex', hintKey: null, text: `codex mcp add quovix -- ${line}` },
    { titleKey: 'ai.cliPath', hintKey: 'ai.cliPathHint', text: line },
  ];
}
