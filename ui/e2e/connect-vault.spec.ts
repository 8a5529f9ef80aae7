import { expect, type Page, test } from "@playwright/test";

import { connectMessages } from "../src/features/connect/messages";
import { commonMessages } from "../src/i18n/messages/common";
import { errorMessages } from "../src/i18n/messages/errors";
import { server } from "./server";

// A new user's first session against the real back end, with the test server
// behind it. The steps share the back end (its vault and saved connections),
// so they run in order; each starts from a fresh page, as after a restart of
// the interface.

const VAULT_PASSWORD = "correct horse battery";
const DB_PASSWORD = "s3cret!";

/** The test server's host and port, from the address the test script exported. */
function testServerHost(): string {
  const uri = process.env["MOSSGATE_TEST_URI"];
  if (!uri) throw new Error("MOSSGATE_TEST_URI is not set: start the test server (scripts/test-server start)");
  const host = /^mongodb:\/\/(?:[^@/]*@)?([^/?]+)/.exec(uri)?.[1];
  if (!host) throw new Error(`cannot read a host from MOSSGATE_TEST_URI=${uri}`);
  return host;
}

// The test server accepts the PLAIN mechanism with any password, so a
// password can travel through the vault and still connect.
const savedUri = () => `mongodb://app:${encodeURIComponent(DB_PASSWORD)}@${testServerHost()}/?authMechanism=PLAIN`;
const bareUri = () => `mongodb://app@${testServerHost()}/?authMechanism=PLAIN`;

async function openApp(page: Page) {
  await page.goto(server().pageUrl);
  await expect(page.locator("#splash")).toHaveCount(0, { timeout: 5_000 });
  await expect(page.getByTestId("connect-screen")).toBeVisible();
}

const vaultButton = (page: Page) => page.locator("[data-vault-status]");
const vaultDialog = (page: Page) => page.getByTestId("vault-dialog");
const uriBox = (page: Page) => page.getByRole("textbox", { name: "URI" });
const toast = (page: Page, text: string | RegExp) => page.locator(".toast").filter({ hasText: text });

async function answerVaultPrompt(page: Page, title: string, action: string, password = VAULT_PASSWORD) {
  const dialog = vaultDialog(page);
  await expect(dialog.getByRole("heading", { name: title })).toBeVisible();
  await dialog.getByLabel("Vault password").fill(password);
  await dialog.getByRole("button", { name: action, exact: true }).click();
}

test.describe.serial("connections and the vault", () => {
  test("first start shows the splash, then the connect screen", async ({ page }, testInfo) => {
    const errors: string[] = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(server().pageUrl);
    // The splash is part of the page itself and leaves once the application shows.
    await expect(page.locator("#splash-status")).toHaveText(/Starting…|Ready/);
    await expect(page.locator("#splash")).toHaveCount(0, { timeout: 5_000 });

    const screen = page.getByTestId("connect-screen");
    await expect(screen.getByRole("heading", { name: "New connection" })).toBeVisible();
    await expect(uriBox(page)).toHaveValue("mongodb://localhost:27017");
    await expect(screen.getByText("No saved connections yet.")).toBeVisible();
    const status = page.getByTestId("status-bar");
    await expect(status.getByText("Disconnected")).toBeVisible();
    await expect(status.getByText("0 active connections")).toBeVisible();
    await expect(vaultButton(page)).toHaveAttribute("data-vault-status", "missing");
    await expect(vaultButton(page)).toHaveAttribute("title", "No vault");

    await page.screenshot({ path: testInfo.outputPath("connect-screen.png") });
    expect(errors).toEqual([]);
  });

  test("the fields mode edits the connection string it reads", async ({ page }) => {
    await openApp(page);
    await uriBox(page).fill("mongodb://h1:1/?TLS=True&appName=x");
    await page.getByRole("radio", { name: "Fields" }).click();
    const tls = page.getByRole("checkbox", { name: "TLS/SSL" });
    await expect(tls).not.toBeChecked(); // only the exact value "true" counts
    await tls.check();
    await page.getByRole("textbox", { name: "Hosts" }).fill("");
    await page.getByRole("textbox", { name: "Username" }).fill("ana@corp");
    await page.getByRole("combobox", { name: "Read preference" }).selectOption("nearest");
    await page.getByRole("radio", { name: "Connection string" }).click();
    await expect(uriBox(page)).toHaveValue(
      "mongodb://ana%40corp@localhost:27017/?appName=x&tls=true&readPreference=nearest",
    );

    await uriBox(page).fill("http://not-mongo");
    await page.getByRole("radio", { name: "Fields" }).click();
    await expect(page.getByRole("alert")).toHaveText("Invalid URI — fix it in the Connection string tab.");
  });

  test("creates the vault after refusing a password that is too short", async ({ page }, testInfo) => {
    await openApp(page);
    await vaultButton(page).click();
    const menu = page.getByRole("menu");
    await expect(menu.getByRole("menuitem")).toHaveText(["Create vault…", "Restore backup…"]);
    await menu.getByRole("menuitem", { name: "Create vault…" }).click();

    const dialog = vaultDialog(page);
    await expect(dialog.getByRole("heading", { name: "Create vault" })).toBeVisible();
    await expect(dialog.getByLabel("Vault password")).toBeFocused();
    await expect(dialog.getByLabel("Remember on this computer (system vault)")).toBeChecked();
    const create = dialog.getByRole("button", { name: "Create vault", exact: true });
    await expect(create).toBeDisabled();

    await dialog.getByLabel("Vault password").fill("1234567");
    await dialog.getByLabel("Confirm password").fill("1234567");
    await create.click();
    await expect(dialog.getByRole("alert")).toHaveText("Use at least 8 characters");
    await page.screenshot({ path: testInfo.outputPath("vault-dialog.png") });

    await dialog.getByLabel("Vault password").fill(VAULT_PASSWORD);
    await dialog.getByLabel("Confirm password").fill(`${VAULT_PASSWORD}?`);
    await dialog.getByLabel("Confirm password").press("Enter");
    await expect(dialog.getByRole("alert")).toHaveText("Passwords do not match");

    await dialog.getByLabel("Confirm password").fill(VAULT_PASSWORD);
    await create.click();
    await expect(dialog).toHaveCount(0);
    await expect(vaultButton(page)).toHaveAttribute("data-vault-status", "unlocked");
  });

  test("saves a connection with its password, tests it and connects", async ({ page }) => {
    await openApp(page);
    await page.getByLabel("Name").fill("Test server");
    await uriBox(page).fill(savedUri());
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await expect(toast(page, "Connection saved")).toBeVisible();

    // The password went into the vault; the form and the list show the URI without it.
    await expect(page.getByRole("heading", { name: "Edit connection" })).toBeVisible();
    await expect(uriBox(page)).toHaveValue(bareUri());
    await expect(page.getByText("Password stored in the vault", { exact: false })).toBeVisible();
    const row = page.locator(".saved-row").filter({ hasText: "Test server" });
    await expect(row).toContainText(bareUri());
    await expect(row).toHaveClass(/selected/);

    await page.getByRole("button", { name: "Test", exact: true }).click();
    await expect(toast(page, /^Connection OK — MongoDB \S+ \(Standalone\)$/)).toBeVisible();

    await page.getByRole("button", { name: "Save and connect" }).click();
    await expect(toast(page, /^Connected to Test server \(MongoDB \S+\)$/)).toBeVisible();
    await expect(page.getByTestId("connect-screen")).toHaveCount(0);
    await expect(page.getByText("Select a collection")).toBeVisible();
    const status = page.getByTestId("status-bar");
    await expect(status.getByText("Test server")).toBeVisible();
    await expect(status.getByText("1 active connection", { exact: true })).toBeVisible();
  });

  test("a call that needs the locked vault asks for its password and runs again", async ({ page }) => {
    await openApp(page);
    await vaultButton(page).click();
    await page.getByRole("menuitem", { name: "Lock and forget on this computer" }).click();
    await expect(toast(page, "Vault locked")).toBeVisible();
    await expect(vaultButton(page)).toHaveAttribute("data-vault-status", "locked");
    await vaultButton(page).click();
    await expect(page.getByRole("menu").getByRole("menuitem")).toHaveText(["Unlock…"]);
    await page.keyboard.press("Escape");

    const row = page.locator(".saved-row").filter({ hasText: "Test server" });
    await row.getByRole("button", { name: "Connect" }).click();
    await answerVaultPrompt(page, "Unlock vault", "Unlock", "not the password");
    await expect(vaultDialog(page).getByRole("alert")).toHaveText("Wrong vault password");
    await answerVaultPrompt(page, "Unlock vault", "Unlock");
    await expect(vaultDialog(page)).toHaveCount(0);
    await expect(toast(page, /^Connected to Test server/)).toBeVisible();
    await expect(vaultButton(page)).toHaveAttribute("data-vault-status", "unlocked");
  });

  test("reveals the saved password only after the vault password is given again", async ({ page }) => {
    await openApp(page);
    await page.locator(".saved-row").filter({ hasText: "Test server" }).getByText("Test server").click();
    await expect(page.getByRole("heading", { name: "Edit connection" })).toBeVisible();
    await expect(uriBox(page)).toHaveValue(bareUri());

    await page.getByRole("button", { name: "Show password" }).click();
    await expect(vaultDialog(page).getByRole("heading", { name: "Confirm vault password" })).toBeVisible();
    await vaultDialog(page).getByRole("button", { name: "Cancel" }).click();
    await expect(uriBox(page)).toHaveValue(bareUri());

    await page.getByRole("button", { name: "Show password" }).click();
    await answerVaultPrompt(page, "Confirm vault password", "Confirm");
    await expect(uriBox(page)).toHaveValue(savedUri());
    await expect(page.getByRole("button", { name: "Show password" })).toHaveCount(0);
  });

  test("stars a saved connection keeping its password, then removes it after confirmation", async ({ page }) => {
    await openApp(page);
    const row = page.locator(".saved-row").filter({ hasText: "Test server" });
    await row.getByRole("button", { name: "Add to favorites" }).click();
    await expect(row.getByRole("button", { name: "Remove from favorites" })).toBeVisible();
    await row.getByText("Test server").click();
    // The star saved the record again without dropping the password the vault keeps.
    await expect(page.getByRole("button", { name: "Show password" })).toBeVisible();

    await row.hover();
    await row.getByRole("button", { name: "Remove", exact: true }).click();
    const confirm = page.getByTestId("confirm-dialog");
    await expect(confirm).toContainText('Remove the saved connection "Test server"?');
    await confirm.getByRole("button", { name: "Cancel" }).click();
    await expect(row).toHaveCount(1);

    await row.hover();
    await row.getByRole("button", { name: "Remove", exact: true }).click();
    await confirm.getByRole("button", { name: "Remove", exact: true }).click();
    await expect(row).toHaveCount(0);
    await expect(page.getByText("No saved connections yet.")).toBeVisible();
    // The form held the removed connection, so it starts over.
    await expect(page.getByRole("heading", { name: "New connection" })).toBeVisible();
  });

  test("the about box shows the version and reports a failed manual update check", async ({ page }) => {
    await openApp(page);
    await page.getByRole("button", { name: "About" }).click();
    const about = page.getByTestId("about-box");
    await expect(about.getByRole("heading", { name: "About Mossgate" })).toBeVisible();
    await expect(about.getByText("Version 0.2.2")).toBeVisible();
    await about.getByRole("button", { name: "Check for updates" }).click();
    // The end-to-end host points the feed at a closed local port.
    await expect(about.getByText(/^Could not check for a new version: /)).toBeVisible({ timeout: 15_000 });
    await page.keyboard.press("Escape");
    await expect(about).toHaveCount(0);
  });

  test("in Portuguese the screens and a failed connection's error are translated", async ({ page }) => {
    await openApp(page);
    await page.getByRole("button", { name: "Language" }).click();
    await page.getByRole("option", { name: "Português" }).click();
    await expect(page.locator("html")).toHaveAttribute("lang", "pt-BR");
    await expect(page.getByRole("heading", { name: connectMessages.pt["connect.newTitle"] })).toBeVisible();
    await expect(page.getByText(connectMessages.pt["connect.subtitle"])).toBeVisible();
    await expect(page.getByTestId("status-bar").getByText(commonMessages.pt["status.disconnected"])).toBeVisible();

    await uriBox(page).fill(`mongodb://127.0.0.1:1/?serverSelectionTimeoutMS=1000`);
    await page.getByRole("button", { name: connectMessages.pt["connect.connect"], exact: true }).click();
    const error = page.getByTestId("connect-screen").getByRole("alert");
    await expect(error).toContainText(`${errorMessages.pt["mongo.unreachable"]}: `, { timeout: 15_000 });

    // The choice outlives the page.
    await page.reload();
    await expect(page.getByRole("heading", { name: connectMessages.pt["connect.newTitle"] })).toBeVisible();
  });
});
