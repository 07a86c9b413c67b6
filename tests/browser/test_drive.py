# labels: web webdav
""""Connect a drive": the listing's toolbar opens a dialog with the share's WebDAV addresses
(the page's own, then the banner's), each system's lines for the chosen address, copy
buttons, the address as a QR code and the registry file for Windows, in both languages."""

import re

import requests
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select

from conftest import settle

BANNER_SITES = re.compile(r"- Webdav addresses:  \t(.*?)\n\n", re.S)


def banner_sites(server):
    """The WebDAV addresses the server's banner lists (one per row, maybe none)."""
    found = BANNER_SITES.search(server.stdout())
    assert found, server.stdout()
    return re.findall(r"https?://\S+", found.group(1))


def open_drive_dialog(page):
    page.click(page.driver.find_element(By.ID, "driveBtn"))
    page.wait(EC.visibility_of_element_located((By.ID, "driveModal")), "no drive dialog")
    settle(0.5)


def shown_lines(page):
    return page.driver.execute_script(
        "var shown = {}; jQuery('#driveModal code[id]').each(function () {"
        "  shown[this.id] = this.textContent; }); return shown;")


def expected_lines(address):
    rest = address.split("://", 1)[1]
    return {
        "driveUrl": address,
        "driveMacUrl": address,
        "driveNetUse": f"net use * {address} /persistent:yes",
        "driveRestart": "net stop webclient && net start webclient",
        "driveGnome": f"dav://{rest}",
        "driveKde": f"webdav://{rest}",
        "driveFstab": f"{address} /mnt/nimb davfs noauto,user,_netdev 0 0",
        "driveSecrets": f"{address} NAME PASSWORD",
        "driveRclone": f"rclone config create nimb webdav url={address} vendor=owncloud",
    }


def test_the_dialog_offers_every_address_with_each_systems_lines(page, artefact_dir):
    page.open()
    open_drive_dialog(page)
    page.driver.save_screenshot(str(artefact_dir / "drive-dialog.png"))
    own = f"{page.server.url}/webdav/"
    others = [site + "/" for site in banner_sites(page.server)]
    choice = Select(page.driver.find_element(By.ID, "driveAddress"))
    assert [o.text for o in choice.options] == [own] + [a for a in others if a != own]
    assert shown_lines(page) == expected_lines(own)
    assert page.driver.execute_script("return jQuery('#driveQr').attr('title')") == own
    assert page.driver.find_element(By.CSS_SELECTOR, "#driveQr img").get_attribute("alt") == own

    if len(choice.options) > 1:  # a machine with a network address besides loopback
        choice.select_by_index(1)
        other = choice.options[1].text
        page.wait(lambda d: shown_lines(page) == expected_lines(other), "the lines kept the old address")
        assert page.driver.execute_script("return jQuery('#driveQr').attr('title')") == other

    # A copy button says what it copied, for eyes and screen readers alike.
    net_use = page.driver.find_element(By.CSS_SELECTOR, "[data-copy-from=driveNetUse]")
    page.click(net_use)
    status = page.driver.find_element(By.ID, "driveCopied")
    page.wait(lambda d: shown_lines(page)["driveNetUse"] in status.text, "no word of the copy")
    assert status.get_attribute("role") == "status"


def test_the_registry_file_sets_both_windows_values(page):
    page.open()
    link = page.driver.find_element(By.ID, "driveReg")
    assert link.get_attribute("download") == "nimb-webdav.reg"
    answer = requests.get(link.get_attribute("href"), timeout=10)
    assert answer.status_code == 200
    lines = answer.content.decode("ascii").split("\r\n")
    assert lines[0] == "Windows Registry Editor Version 5.00"
    key = r"[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\WebClient\Parameters]"
    assert lines[lines.index(key) + 1:lines.index(key) + 3] == [
        '"BasicAuthLevel"=dword:00000002', '"FileSizeLimitInBytes"=dword:ffffffff']


def test_the_dialog_speaks_both_languages(page):
    titles = {}
    for language in ("zh", "en"):
        page.open()
        page.driver.add_cookie({"name": "lang", "value": language, "path": "/"})
        page.open()
        open_drive_dialog(page)
        titles[language] = (page.driver.find_element(By.ID, "driveBtn").text,
                            page.driver.find_element(By.ID, "driveTitle").text,
                            page.driver.find_element(By.CSS_SELECTOR, "[data-copy-from=driveUrl]").text)
    assert titles == {"zh": ("连接网络驱动器", "连接网络驱动器", "复制"),
                      "en": ("Connect a drive", "Connect a drive", "Copy")}
