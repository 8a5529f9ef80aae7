import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";

import { currentLanguage } from "../i18n";
import { LanguageSelector } from "./LanguageSelector";

describe("language selector", () => {
  it("is used with the keyboard alone and gives the focus back to its button", async () => {
    const user = userEvent.setup();
    render(<LanguageSelector />);
    const globe = screen.getByRole("button", { name: "Language" });
    globe.focus();
    await user.keyboard("{Enter}");
    expect(screen.getByRole("listbox")).toBeInTheDocument();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(globe).toHaveFocus();

    await user.keyboard("{Enter}");
    await user.tab();
    await user.tab();
    expect(screen.getByRole("option", { name: "Español" })).toHaveFocus();
    await user.keyboard("{Enter}");
    expect(currentLanguage()).toBe("es");
    expect(screen.getByRole("button", { name: "Idioma" })).toHaveFocus();
  });
});
