// The guard every regular expression typed or imported into a rule passes before it is compiled:
// a long pattern or one with a quantified group that is itself quantified can take exponential
// time on a long name, and a filter runs over every element of a model.

export const REGEX_LENGTH_LIMIT = 256;

export type RegexGuard = { ok: true } | { ok: false; reason: string; message: string };

function isQuantifier(ch: string | undefined): boolean {
  return ch === '+' || ch === '*' || ch === '{';
}

/**
 * True when some group has "+", "*" or "{" at its own top level (not inside a nested group or a
 * character class, not escaped) and is itself followed by one of them.
 */
function hasNestedQuantifier(pattern: string): boolean {
  // One flag per open group: has a quantifier appeared at that group's own level.
  const open: boolean[] = [];
  let inClass = false;
  for (let i = 0; i < pattern.length; i++) {
    const ch = pattern[i];
    if (ch === '\\') {
      i++;
      continue;
    }
    if (inClass) {
      if (ch === ']') inClass = false;
      continue;
    }
    if (ch === '[') inClass = true;
    else if (ch === '(') open.push(false);
    else if (ch === ')') {
      const quantified = open.pop();
      if (quantified && isQuantifier(pattern[i + 1])) return true;
    } else if (isQuantifier(ch) && open.length > 0) open[open.length - 1] = true;
  }
  return false;
}

function refuse(reason: string, pattern: string): RegexGuard {
  return {
    ok: false,
    reason,
    message: `unsafe regex pattern rejected (${reason}): ${JSON.stringify(pattern)}`,
  };
}

export function guardRegex(pattern: string): RegexGuard {
  if (pattern.length > REGEX_LENGTH_LIMIT)
    return refuse(`exceeds ${REGEX_LENGTH_LIMIT}-character limit`, pattern);
  if (hasNestedQuantifier(pattern)) return refuse('catastrophic-backtracking shape', pattern);
  return { ok: true };
}

/**
 * The case-insensitive expression of a rule's pattern (anchored at the start when `anchored`),
 * or null when the guard refuses it (the refusal is logged) or it does not compile.
 */
export function compileRulePattern(pattern: string, anchored: boolean): RegExp | null {
  const guard = guardRegex(pattern);
  if (!guard.ok) {
    console.warn(guard.message);
    return null;
  }
  try {
    return new RegExp(anchored ? `^(?:${pattern})` : pattern, 'i');
  } catch {
    return null;
  }
}
