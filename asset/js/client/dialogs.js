/*
 * Message, confirmation and prompt boxes. Texts reach them escaped; a prompt's values are
 * filled in after its markup is made, never written into it.
 */

function escapeHtml(text) {
    return $('<div>').text(text).html();
}

// A dark red box with one text and one button; ms > 0 closes it by itself.
function messageBox(text, ms, buttonText) {
    var options = {
        title: '',
        content: escapeHtml(text),
        type: 'red',
        theme: 'dark',
        backgroundDismiss: true,
        buttons: {close: {text: buttonText || t('close')}}
    };
    var box = $.alert(options);
    // Our own timer: the library's countdown rounds up to whole seconds.
    if (ms > 0) {
        setTimeout(function () {
            box.close();
        }, ms);
    }
    return box;
}

// `detail`, when given, is a second line under the question.
function confirmBox(question, onConfirm, detail) {
    var content = escapeHtml(question);
    if (detail) {
        content += '<div class="confirm-detail">' + escapeHtml(detail) + '</div>';
    }
    return $.confirm({
        title: t('confirm'),
        content: content,
        type: 'red',
        theme: 'dark',
        escapeKey: 'cancel',  // Escape answers no
        buttons: {
            confirm: {text: t('confirm'), btnClass: 'btn-red', action: onConfirm},
            cancel: {text: t('cancel')}
        }
    });
}

// A prompt with a small form of our own markup. Values are filled in by ready(), never
// written into the markup. submit() returns false to keep the prompt open.
function promptBox(options) {
    var settings = {
        title: options.title,
        content: options.form,
        backgroundDismiss: true,
        buttons: {
            ok: {
                text: options.button,
                btnClass: 'btn-blue',
                action: function () {
                    return options.submit(this.$content);
                }
            },
            cancel: {text: t('cancel')}
        },
        onContentReady: function () {
            var box = this;
            box.$content.find('form').on('submit', function (e) {
                e.preventDefault();
                box.$$ok.trigger('click');
            });
            box.$content.find('input:not([readonly])').on('keydown', function (e) {
                if (e.which === 13) {
                    e.preventDefault();
                    box.$$ok.trigger('click');
                }
            });
            if (options.ready) {
                options.ready(box.$content);
            }
        }
    };
    if (options.wide) {
        // Half the page; a phone's narrow window gets nearly all of it.
        settings.useBootstrap = false;
        settings.boxWidth = $(window).width() >= 768 ? '50%' : '92%';
    }
    return $.confirm(settings);
}

function emptyInputAlert(text) {
    messageBox(text, 0);
    return false;
}
