/*
 * The browser client of the file list page, started here once the scripts of asset/js/client/
 * are in. It shows the folder that the URL fragment names and offers what the listing's access
 * masks allow; the server decides in the end.
 *
 * Names, paths, search texts and user names only ever reach the page as text nodes or
 * through .attr(), never as markup.
 */

var clipboard = null;

function bindCopyButton() {
    var $copy = $('#btnCopyDlLink');
    if (!window.Clipboard || !Clipboard.isSupported || !Clipboard.isSupported()) {
        $copy.hide();
        return;
    }
    // Inside the modal, which keeps the focus to itself, the copy needs its helper there too.
    clipboard = new Clipboard('#btnCopyDlLink', {
        container: document.getElementById('qrModal'),
        text: function (trigger) {
            return $(trigger).attr('data-clipboard-text') || '';
        }
    });
    clipboard.on('error', function () {
        messageBox(t('copyFailed'), 2000);
    });
}

// Draws `url` as a QR code in `holder`, which keeps its drawing from one call to the next.
function drawQrCode(holder, url) {
    var code = $(holder).data('qrcode');
    if (!code) {
        code = new QRCode(holder, {width: 268, height: 268, correctLevel: QRCode.CorrectLevel.L});
        $(holder).data('qrcode', code);
    }
    code.clear();
    code.makeCode(url);
    // The drawing says what it encodes.
    $(holder).find('img').attr('alt', url);
}

function bindQrCode() {
    $('#qrModal').on('show.bs.modal', function (e) {
        var url = $(e.relatedTarget).attr('data-url');
        if (!url) {
            return;
        }
        drawQrCode(document.getElementById('qrcode'), url);
        $('#btnCopyDlLink').attr('data-clipboard-text', url);
    });
}

function bindBreadcrumbs() {
    // A click on a breadcrumb of the folder already shown lists it again (the fragment
    // does not change, so no hashchange would come).
    $('#breadcrumb').on('click', 'a', function (e) {
        var href = $(this).attr('href');
        if (href === '#' + currentFolder() || (href === '#' && currentFolder() === '')) {
            e.preventDefault();
            list();
        }
    });
}

function startFileList() {
    // Every answer of the API is asked for afresh.
    $.ajaxSetup({cache: false});
    bindSession();
    bindCopyButton();
    bindQrCode();
    bindActions();
    bindSearch();
    bindSelection();
    bindSorting();
    bindUploads();
    bindBreadcrumbs();
    bindTableWindow();
    bindDrive();
    $(window).on('hashchange', function () {
        list();
    });
    list();
}
