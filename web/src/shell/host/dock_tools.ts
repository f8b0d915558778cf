// How the viewer asks the dock for a tool panel or its marketplace from outside the dock (the
// embedding page, the bars). The dock installs its handlers when it mounts; a request made
// before that waits and is handed over then, so an embedding page that asks early is served.

type ToolHandler = (tool: string) => void;
type MarketplaceHandler = () => void;

let toolHandler: ToolHandler | null = null;
let marketplaceHandler: MarketplaceHandler | null = null;
let pendingTool: string | null = null;
let pendingMarketplace = false;

/** Opens the dock's panel `tool` (a registry id or alias). */
export function openDockTool(tool: string): void {
  if (toolHandler) toolHandler(tool);
  else pendingTool = tool;
}

/** Opens the dock's marketplace ("Add tool or plugin"). */
export function openDockMarketplace(): void {
  if (marketplaceHandler) marketplaceHandler();
  else pendingMarketplace = true;
}

/** The dock's side of the two calls; returns the removal. */
export function installDockHandlers(
  tool: ToolHandler,
  marketplace: MarketplaceHandler,
): () => void {
  toolHandler = tool;
  marketplaceHandler = marketplace;
  if (pendingTool !== null) tool(pendingTool);
  if (pendingMarketplace) marketplace();
  pendingTool = null;
  pendingMarketplace = false;
  return () => {
    if (toolHandler === tool) toolHandler = null;
    if (marketplaceHandler === marketplace) marketplaceHandler = null;
  };
}
