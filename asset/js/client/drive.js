/*
 * "Connect a drive": the share's WebDAV addresses and, for the one chosen, what to type on
 * each system, with copy buttons and the address as a QR code. The server lists the
 * addresses it found at start-up in the data block #davSites; the address this page came
 * through goes first, since it is known to reach the server.
 */

// Each address ends in "/webdav/": some clients take the folder only with its slash.
function driveAddresses() {
    var own = window.location.protocol + '//' + window.location.host + '/webdav/';
    var block = document.getElementById('davSites');
    var listed = block ? JSON.parse(block.text) : [];
    var addresses = [own];
    $.each(listed, function (i, site) {
        var address = site.replace(/\/*$/, '/');
        if ($.inArray(address, addresses) < 0) {
            addresses.push(address);
        }
    });
    return addresses;
}

// What each system is given for `address` ("http://host:port/webdav/"), by the names the
// dialog's data-command attributes use.
function driveCommands(address) {
    var parts = /^(https?):\/\/(.*)$/.exec(address) || ['', 'http', address];
    var secure = parts[1] === 'https';
    var rest = parts[2];
    return {
        url: address,
        netUse: 'net use * ' + address + ' /persistent:yes',
        gnome: (secure ? 'davs://' : 'dav://') + rest,
        kde: (secure ? 'webdavs://' : 'webdav://') + rest,
        fstab: address + ' /mnt/nimb davfs noauto,user,_netdev 0 0',
        secrets: address + ' NAME PASSWORD',
        rclone: 'rclone config create nimb webdav url=' + address + ' vendor=owncloud'
    };
}

function showDriveAddress(address) {
    var commands = driveCommands(address);
    $('#driveModal [data-command]').each(function () {
        $(this).text(commands[$(this).attr('data-command')]);
    });
    drawQrCode(document.getElementById('driveQr'), address);
    $('#driveCopied').text('');
}

function fillDriveAddresses() {
    var $select = $('#driveAddress');
    if ($select.children().length === 0) {
        $.each(driveAddresses(), function (i, address) {
            $select.append($('<option>').attr('value', address).text(address));
        });
    }
    showDriveAddress($select.val());
}

function bindDriveCopies() {
    if (!window.Clipboard || !Clipboard.isSupported || !Clipboard.isSupported()) {
        $('#driveModal .drive-copy').hide();
        return;
    }
    // Inside the modal, which keeps the focus to itself, the copy needs its helper there too.
    var copies = new Clipboard('#driveModal .drive-copy', {
        container: document.getElementById('driveModal'),
        text: function (trigger) {
            return $('#' + $(trigger).attr('data-copy-from')).text();
        }
    });
    copies.on('success', function (e) {
        $('#driveCopied').text(t('copied', e.text));
    });
    copies.on('error', function () {
        messageBox(t('copyFailed'), 2000);
    });
}

function bindDrive() {
    $('#driveModal').on('show.bs.modal', fillDriveAddresses);
    $('#driveAddress').on('change', function () {
        showDriveAddress($(this).val());
    });
    bindDriveCopies();
}
